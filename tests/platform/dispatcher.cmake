# The window thread's loop, message windows and message boxes.
velt_add_test(platform_event_loop_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/event_loop_test.cpp
  LIBS veltplatform)
velt_add_test(platform_message_windows_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/message_windows_test.cpp
  LIBS veltplatform)
velt_add_test(platform_message_box_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/message_box_test.cpp
  LIBS veltplatform)
