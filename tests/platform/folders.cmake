velt_add_test(platform_folders_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/folders_test.cpp
  LIBS veltplatform)
