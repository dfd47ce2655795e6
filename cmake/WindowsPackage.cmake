# The Windows developer package, made by the 64-bit build from its own
# Quorvel.dll and the one of a 32-bit build tree beside it:
#   quorvel-windows-<version>.zip, holding one folder quorvel-windows-<version>/
#   with x86/Quorvel.dll, x64/Quorvel.dll, Quorvel.tlb, Quorvel.idl,
#   QuorvelLib.h, QuorvelLib_i.c, examples/, README.txt, LICENSE.txt and
#   NOTICES.txt (the licences of what the DLLs contain).
# scripts/package.sh builds both trees and copies the package to dist/.
set(QUORVEL_WIN32_BUILD_DIR ${PROJECT_SOURCE_DIR}/build/win32 CACHE PATH
    "A configured 32-bit build tree, for the package and the side-by-side test")
set(QUORVEL_HAVE_WIN32_BUILD OFF)
if(NOT TARGET Quorvel)
  return()
endif()
if(NOT EXISTS ${QUORVEL_WIN32_BUILD_DIR}/CMakeCache.txt)
  message(STATUS "No 32-bit build tree in ${QUORVEL_WIN32_BUILD_DIR}: no package, no side-by-side test")
  return()
endif()
set(QUORVEL_HAVE_WIN32_BUILD ON)
set(QUORVEL_WIN32_DLL ${QUORVEL_WIN32_BUILD_DIR}/control/Quorvel.dll)
set(QUORVEL_WIN32_GENERATED ${QUORVEL_WIN32_BUILD_DIR}/control/generated)
set(QUORVEL_WIN32_HOST ${QUORVEL_WIN32_BUILD_DIR}/examples/quorvel-example-playlive.exe)
# The package's DLLs carry no debugging information; each width's strip.
load_cache(${QUORVEL_WIN32_BUILD_DIR} READ_WITH_PREFIX win32_ CMAKE_STRIP)

set(QUORVEL_PACKAGE_FOLDER quorvel-windows-${PROJECT_VERSION})
set(stage_root ${CMAKE_BINARY_DIR}/package/stage)
set(stage ${stage_root}/${QUORVEL_PACKAGE_FOLDER})
set(QUORVEL_PACKAGE_ZIP ${CMAKE_BINARY_DIR}/package/quorvel-windows-${PROJECT_VERSION}.zip)
set(readme_in ${PROJECT_SOURCE_DIR}/cmake/WindowsPackageReadme.txt)
set(license_in ${PROJECT_SOURCE_DIR}/cmake/WindowsPackageLicense.txt)
set(notices_in ${PROJECT_SOURCE_DIR}/cmake/WindowsPackageNotices.txt)
set(pugixml_license ${QUORVEL_THIRD_PARTY}/pugixml/LICENSE.md)
set(idl ${PROJECT_SOURCE_DIR}/control/Quorvel.idl)
set(scripts ${PROJECT_SOURCE_DIR}/cmake)
file(GLOB example_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/examples/*.vbs ${PROJECT_SOURCE_DIR}/examples/*.js
     ${PROJECT_SOURCE_DIR}/examples/*.cpp ${PROJECT_SOURCE_DIR}/examples/*.cs ${PROJECT_SOURCE_DIR}/examples/*.html)
set(gen64 ${QUORVEL_GENERATED_DIR})
# The generated header, identifiers and type library are the same for both
# widths apart from the library's system kind; the package carries the
# 32-bit library, which tools of either width read.
add_custom_command(
  OUTPUT ${QUORVEL_PACKAGE_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage_root}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}/x86 ${stage}/x64 ${stage}/examples
  COMMAND ${CMAKE_COMMAND} -E copy ${QUORVEL_WIN32_DLL} ${stage}/x86/Quorvel.dll
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:Quorvel> ${stage}/x64/Quorvel.dll
  COMMAND ${win32_CMAKE_STRIP} --strip-unneeded ${stage}/x86/Quorvel.dll
  COMMAND ${CMAKE_STRIP} --strip-unneeded ${stage}/x64/Quorvel.dll
  COMMAND ${CMAKE_COMMAND} -E copy ${QUORVEL_WIN32_GENERATED}/Quorvel.tlb ${stage}/Quorvel.tlb
  COMMAND ${CMAKE_COMMAND} -E copy ${idl} ${stage}/Quorvel.idl
  COMMAND ${CMAKE_COMMAND} -DIN=${gen64}/QuorvelLib.h -DOUT=${stage}/QuorvelLib.h -P ${scripts}/WindowsPackageHeader.cmake
  COMMAND ${CMAKE_COMMAND} -DIN=${gen64}/QuorvelLib_i.c -DOUT=${stage}/QuorvelLib_i.c
          -P ${scripts}/WindowsPackageHeader.cmake
  COMMAND ${CMAKE_COMMAND} -E copy ${example_files} ${stage}/examples
  COMMAND ${CMAKE_COMMAND} -DIN=${readme_in} -DOUT=${stage}/README.txt -DVERSION=${PROJECT_VERSION}
          -P ${scripts}/WindowsPackageReadme.cmake
  COMMAND ${CMAKE_COMMAND} -DIN=${license_in} -DOUT=${stage}/LICENSE.txt -DVERSION=${PROJECT_VERSION}
          -P ${scripts}/WindowsPackageReadme.cmake
  COMMAND ${CMAKE_COMMAND} -DIN=${notices_in} -DPUGIXML_LICENSE=${pugixml_license} -DOUT=${stage}/NOTICES.txt
          -P ${scripts}/WindowsPackageNotices.cmake
  COMMAND ${CMAKE_COMMAND} -E rm -f ${QUORVEL_PACKAGE_ZIP}
  COMMAND ${CMAKE_COMMAND} -E chdir ${stage_root} ${CMAKE_COMMAND} -E tar cf ${QUORVEL_PACKAGE_ZIP} --format=zip
          ${QUORVEL_PACKAGE_FOLDER}
  DEPENDS Quorvel ${QUORVEL_WIN32_DLL} ${QUORVEL_WIN32_GENERATED}/Quorvel.tlb ${gen64}/QuorvelLib.h
          ${gen64}/QuorvelLib_i.c ${example_files} ${readme_in} ${license_in} ${notices_in} ${pugixml_license} ${idl}
          ${scripts}/WindowsPackageReadme.cmake ${scripts}/WindowsPackageHeader.cmake
          ${scripts}/WindowsPackageNotices.cmake
  COMMENT "Packing quorvel-windows-${PROJECT_VERSION}.zip"
  VERBATIM)
add_custom_target(quorvel_windows_package ALL DEPENDS ${QUORVEL_PACKAGE_ZIP})
add_dependencies(quorvel_windows_package quorvel_host_header)
