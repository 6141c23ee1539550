# Warnings and sanitizers for our own targets only.
function(velt_target_options target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror)
  if(VELT_ASAN)
    # GCC 12 takes std::regex's inner states for maybe uninitialised under
    # these sanitizers: a false alarm in the library's code, not ours.
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer
      -fno-sanitize-recover=undefined -Wno-maybe-uninitialized)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
  if(VELT_TSAN)
    target_compile_options(${target} PRIVATE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=thread)
  endif()
endfunction()

# A test binary run by CTest. Tests get a private runtime and config folder
# each, so parallel runs never meet in the same named objects.
function(velt_add_test target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  velt_target_options(${target})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} velt_test_main)
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    # A deadlock fails its test in minutes instead of holding up the run.
    PROPERTIES ENVIRONMENT "VELT_TEST_BIN_DIR=${CMAKE_BINARY_DIR}/bin" TIMEOUT 180
    TEST_PREFIX "${target}."
    DISCOVERY_TIMEOUT 30)
endfunction()

# A QtTest binary, offscreen. Each test function is its own CTest test; Qt
# is not built for ThreadSanitizer, hence the suppressions.
function(velt_add_qt_test target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;FUNCTIONS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  velt_target_options(${target})
  set_target_properties(${target} PROPERTIES AUTOMOC ON)
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} velt_test_support Qt6::Test)
  # Where tests save pictures of their windows for a person to look at.
  target_compile_definitions(${target} PRIVATE VELT_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
  foreach(function IN LISTS ARG_FUNCTIONS)
    add_test(NAME ${target}.${function} COMMAND ${target} ${function})
    set_tests_properties(${target}.${function} PROPERTIES TIMEOUT 60
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;VELT_TEST_BIN_DIR=${CMAKE_BINARY_DIR}/bin;TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/support/qt_tsan.supp")
  endforeach()
endfunction()
