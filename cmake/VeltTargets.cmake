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
