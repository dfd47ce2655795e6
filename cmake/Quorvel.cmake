# Common settings and helpers for every Quorvel target.

# Warnings for our own code only, and they fail the build; third-party code
# is compiled without them.
function(quorvel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

if(QUORVEL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()

if(QUORVEL_FUZZ)
  # Coverage for the fuzzing engine in every library the targets link.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(QUORVEL_TSAN)
  if(QUORVEL_SANITIZE)
    message(FATAL_ERROR "QUORVEL_TSAN and QUORVEL_SANITIZE cannot be combined")
  endif()
  # -O1 keeps the reports' stacks readable and the tests fast enough.
  add_compile_options(-fsanitize=thread -O1 -g)
  add_link_options(-fsanitize=thread)
endif()

if(WIN32)
  # Everything links statically against the C++ runtime so that the programs
  # and the DLL need nothing but system DLLs.
  add_link_options(-static -static-libgcc -static-libstdc++)
  add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
endif()

# quorvel_library(NAME DIR [LIBS ...])
# A library made of DIR/*.cpp plus DIR/<platform>/*.cpp; new files are picked up
# at the next build.
function(quorvel_library name dir)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/${QUORVEL_PLATFORM}/*.cpp)
  if(NOT srcs)
    # Nothing to compile yet: headers only.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_LIBS})
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  quorvel_warnings(${name})
endfunction()

# quorvel_test(NAME SOURCES ... [LIBS ...])
# One GoogleTest program, registered with CTest as one test; under the win32
# build CTest runs it through Wine.
function(quorvel_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} quorvel_gtest_main)
  target_compile_definitions(${name} PRIVATE QUORVEL_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data")
  quorvel_warnings(${name})
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  set_tests_properties(${name} PROPERTIES TIMEOUT 300)
endfunction()

# quorvel_test_folder(PREFIX [LIBS ...])
# In a tests/ folder: every *Test.cpp becomes its own test program named
# PREFIX_<file>; the folder's other *.cpp files are shared support code linked
# into each of them.
function(quorvel_test_folder prefix)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp)
  file(GLOB all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(support ${all})
  if(tests)
    list(REMOVE_ITEM support ${tests})
  endif()
  set(libs ${ARG_LIBS})
  if(support)
    add_library(${prefix}_support STATIC ${support})
    target_link_libraries(${prefix}_support PUBLIC ${ARG_LIBS} quorvel_gtest_main)
    target_compile_definitions(${prefix}_support PRIVATE QUORVEL_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data")
    quorvel_warnings(${prefix}_support)
    set(libs ${prefix}_support ${ARG_LIBS})
  endif()
  foreach(t ${tests})
    get_filename_component(base ${t} NAME_WE)
    quorvel_test(${prefix}_${base} SOURCES ${t} LIBS ${libs})
  endforeach()
endfunction()

# quorvel_program(NAME SOURCES ... [LIBS ...])
function(quorvel_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  quorvel_warnings(${name})
endfunction()

# quorvel_device_capture(TEST ...)
# Tests that listen to the sound device capture it through an ALSA
# configuration of their own, one directory per test program (see
# tests/support/DeviceCapture.h). Under Wine the configuration must be in the
# environment the process starts with, so CTest sets it, and the capture plays
# into a private sound server that keeps real time, started before the test
# and stopped after it. Those tests play in real time through Wine's audio
# thread and a device buffer of some 60 ms: they take turns, so that they do
# not starve each other's audio threads.
function(quorvel_device_capture)
  foreach(test ${ARGN})
    if(TEST ${test})
      set(capture_dir ${CMAKE_CURRENT_BINARY_DIR}/capture/${test})
      file(MAKE_DIRECTORY ${capture_dir})
      set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT
        "QUORVEL_CAPTURE_DIR=${capture_dir}"
        "ALSA_CONFIG_PATH=/usr/share/alsa/alsa.conf:${capture_dir}/asoundrc")
      if(WIN32)
        set(server ${PROJECT_SOURCE_DIR}/scripts/capture-server.sh)
        add_test(NAME ${test}_capture_start COMMAND ${server} start ${capture_dir})
        add_test(NAME ${test}_capture_stop COMMAND ${server} stop ${capture_dir})
        set_tests_properties(${test}_capture_start PROPERTIES FIXTURES_SETUP ${test}_capture)
        set_tests_properties(${test}_capture_stop PROPERTIES FIXTURES_CLEANUP ${test}_capture)
        set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED ${test}_capture)
        set_property(TEST ${test} APPEND PROPERTY RESOURCE_LOCK quorvel_realtime_audio)
      endif()
    endif()
  endforeach()
endfunction()
