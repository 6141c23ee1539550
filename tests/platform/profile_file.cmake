velt_add_test(platform_profile_file_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/profile_file_test.cpp
  LIBS veltplatform)
