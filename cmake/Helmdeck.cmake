# Helpers shared by every folder of the build.

# hd_add_subdirectories(): adds every direct subfolder that has a CMakeLists.txt,
# in name order, so a folder such as platform/ picks up its parts by itself.
function(hd_add_subdirectories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# hd_add_gtest(<name> LABEL unit|integration|gui|person SOURCES ... [LIBS ...] [TIMEOUT s])
# A GoogleTest program whose cases are run by CTest one process each. Every
# process gets a fresh HELMDECK_HOME (see testsupport/hd_test_main.cpp), Qt
# runs offscreen (a person program: on an X screen of its own under a window
# manager, see testsupport/PersonScreen.h), and the sanitizers stop at the
# first fault.
function(hd_add_gtest name)
  if(NOT HD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_LABEL MATCHES "^(unit|integration|gui|person)$")
    message(FATAL_ERROR "hd_add_gtest(${name}): label must be unit, integration, gui or person")
  endif()
  # CTest's time-out only catches a test that hangs: a loaded two-core machine
  # runs the heaviest tests (thousands of malformed frames, bursts of traps)
  # ten to twenty times slower than a quiet one.
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} hd_test_main GTest::gmock)
  set(platform offscreen)
  if(T_LABEL STREQUAL "person")
    target_link_libraries(${name} PRIVATE hd_person_screen)
    set(platform xcb)
  endif()
  # The discovered tests keep only the first entry of a list-valued
  # ENVIRONMENT, so the rest of the set-up (sanitizer options, the build and
  # source folders) is built into the test main(); this one entry also
  # overrides a platform set in the caller's environment.
  # Parameterized tests are named by their generators, never by the raw
  # bytes of their parameter (padding and pointers would differ per build).
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 300
    NO_PRETTY_VALUES
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} ENVIRONMENT "QT_QPA_PLATFORM=${platform}")
endfunction()

# hd_folder_library(<name> [SHARED] [LIBS ...] [TEST_LIBS ...] [TEST_TIMEOUT s])
# The library of one folder: every *.cpp directly in the folder. Its tests are
# found by name in tests/: *_test.cpp (unit), *_itest.cpp (integration, spawns
# processes or uses loopback), *_guitest.cpp (gui, Qt offscreen); each kind
# becomes one test program <name>_unit, <name>_integration, <name>_gui that
# links the library, TEST_LIBS and every *.cpp in tests/support/; the gui
# programs also link the Qt input helpers (testsupport/QtInput.h). TEST_TIMEOUT
# raises the hang limit of each test of the folder above the default.
function(hd_folder_library name)
  cmake_parse_arguments(L "SHARED" "TEST_TIMEOUT" "LIBS;TEST_LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(L_SHARED)
    add_library(${name} SHARED ${sources})
  else()
    add_library(${name} STATIC ${sources})
  endif()
  target_link_libraries(${name} PUBLIC ${L_LIBS})
  hd_folder_tests(${name} LIBS ${name} ${L_TEST_LIBS} TIMEOUT ${L_TEST_TIMEOUT})
endfunction()

# hd_folder_tests(<prefix> LIBS ... [TIMEOUT s]): the test programs of tests/ as above.
function(hd_folder_tests prefix)
  cmake_parse_arguments(T "" "TIMEOUT" "LIBS" ${ARGN})
  if(NOT HD_TESTS)
    return()
  endif()
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/*.cpp)
  foreach(kind unit integration gui person)
    if(kind STREQUAL "unit")
      set(pattern "*_test.cpp")
    elseif(kind STREQUAL "integration")
      set(pattern "*_itest.cpp")
    elseif(kind STREQUAL "gui")
      set(pattern "*_guitest.cpp")
    else()
      set(pattern "*_persontest.cpp")
    endif()
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/${pattern})
    if(tests)
      set(extra)
      if(kind STREQUAL "gui" OR kind STREQUAL "person")
        set(extra hd_qt_input)
      endif()
      hd_add_gtest(${prefix}_${kind} LABEL ${kind} SOURCES ${tests} ${support} LIBS ${T_LIBS} ${extra}
                   TIMEOUT ${T_TIMEOUT})
    endif()
  endforeach()
endfunction()

# hd_fuzz_target(<name> <source> LIBS ...): a libFuzzer program (HD_FUZZ with
# clang only); its seed corpus is fuzz/corpus/<name>/ beside the source.
function(hd_fuzz_target name source)
  if(NOT HD_FUZZING)
    return()
  endif()
  cmake_parse_arguments(F "" "" "LIBS" ${ARGN})
  add_executable(${name} ${source})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
endfunction()

# hd_text_header(<target> <file> <header> <name>): the text of <file> (in the
# source tree) as the constant `<name>` in the generated header <header>, which
# <target> includes by that path ("qelm/DefaultAppletTypeText.h"). The file
# stays the one source of the text: the build makes the header again when the
# file changes.
function(hd_text_header target file header name)
  file(READ ${file} text)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  file(RELATIVE_PATH source ${PROJECT_SOURCE_DIR} ${file})
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/${header}
       CONTENT "#pragma once\n// Made by the build from ${source}.\ninline constexpr const char* ${name} = R\"hdtext(@text@)hdtext\";\n"
       @ONLY)
  target_include_directories(${target} PRIVATE ${CMAKE_BINARY_DIR}/generated)
endfunction()
