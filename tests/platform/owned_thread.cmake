# The thread owner shared by every class that runs a thread.
velt_add_test(platform_owned_thread_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/owned_thread_test.cpp
  LIBS veltplatform)
