# Third-party dependencies, all from Debian packages (see scripts/setup.sh).

find_package(Threads REQUIRED)

set(QUORVEL_THIRD_PARTY ${PROJECT_SOURCE_DIR}/build/third_party CACHE PATH
    "Where the setup step unpacked third-party sources for the cross build")

if(WIN32)
  # pugixml from Debian's source package, compiled into the build tree.
  set(pugi_src ${QUORVEL_THIRD_PARTY}/pugixml/src)
  if(NOT EXISTS ${pugi_src}/pugixml.cpp)
    message(FATAL_ERROR "pugixml sources not found in ${pugi_src}: run scripts/setup.sh")
  endif()
  add_library(quorvel_pugixml STATIC ${pugi_src}/pugixml.cpp)
  target_include_directories(quorvel_pugixml SYSTEM PUBLIC ${pugi_src})
  add_library(pugixml::pugixml ALIAS quorvel_pugixml)

  # GoogleTest from Debian's source, compiled with the cross compiler.
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  add_library(quorvel_gtest_main INTERFACE)
  target_link_libraries(quorvel_gtest_main INTERFACE gtest_main gtest)
else()
  find_package(pugixml REQUIRED)
  if(NOT TARGET pugixml::pugixml)
    add_library(pugixml::pugixml ALIAS pugixml)
  endif()
  find_package(GTest REQUIRED)
  add_library(quorvel_gtest_main INTERFACE)
  target_link_libraries(quorvel_gtest_main INTERFACE GTest::gtest_main GTest::gtest Threads::Threads)
endif()
