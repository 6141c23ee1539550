velt_add_test(platform_profile_file_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/profile_file_test.cpp
  LIBS veltplatform)

# The same calls through Windows' own profile functions, run under Wine by a
# small Windows program built with MinGW. Without Wine or MinGW the test says
# why and exits 77: skipped, never passed.
find_program(VELT_MINGW_CC x86_64-w64-mingw32-gcc)
set(VELT_PROFILE_PROBE ${CMAKE_CURRENT_BINARY_DIR}/profile_file_probe.exe)
set(VELT_WINE_PREFIX ${CMAKE_CURRENT_BINARY_DIR}/wineprefix)
if(VELT_MINGW_CC)
  add_custom_command(OUTPUT ${VELT_PROFILE_PROBE}
    COMMAND ${VELT_MINGW_CC} -O2 -s -Wall -Wextra -Wpedantic -Werror
            -o ${VELT_PROFILE_PROBE} ${CMAKE_CURRENT_LIST_DIR}/profile_file_probe.c
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/profile_file_probe.c
    COMMENT "Building the Windows profile probe"
    VERBATIM)
  add_custom_target(profile_file_probe ALL DEPENDS ${VELT_PROFILE_PROBE})
else()
  message(WARNING "x86_64-w64-mingw32-gcc not found: the profile test against Windows "
                  "under Wine is skipped (install gcc-mingw-w64-x86-64 and wine64)")
endif()

add_executable(platform_profile_file_wine_test
  ${CMAKE_CURRENT_LIST_DIR}/profile_file_wine_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/profile_file_wine.cpp)
velt_target_options(platform_profile_file_wine_test)
target_compile_definitions(platform_profile_file_wine_test PRIVATE
  VELT_PROFILE_PROBE="${VELT_PROFILE_PROBE}" VELT_WINE_PREFIX="${VELT_WINE_PREFIX}")
target_link_libraries(platform_profile_file_wine_test PRIVATE veltplatform velt_test_support
  GTest::gtest Threads::Threads)
if(VELT_MINGW_CC)
  add_dependencies(platform_profile_file_wine_test profile_file_probe)
endif()

# Wine builds its prefix on its first start (tens of seconds) and starts its
# services with each new Wine server (seconds): the first test starts a
# server that lasts, the last one stops it. The comparisons take a second.
add_test(NAME platform_profile_file_wine_start
  COMMAND platform_profile_file_wine_test --start-wine)
set_tests_properties(platform_profile_file_wine_start PROPERTIES
  FIXTURES_SETUP velt_wine SKIP_RETURN_CODE 77 TIMEOUT 600)
add_test(NAME platform_profile_file_wine_test COMMAND platform_profile_file_wine_test)
set_tests_properties(platform_profile_file_wine_test PROPERTIES
  FIXTURES_REQUIRED velt_wine SKIP_RETURN_CODE 77 TIMEOUT 120)
add_test(NAME platform_profile_file_wine_stop
  COMMAND platform_profile_file_wine_test --stop-wine)
set_tests_properties(platform_profile_file_wine_stop PROPERTIES
  FIXTURES_CLEANUP velt_wine SKIP_RETURN_CODE 77 TIMEOUT 60)
