# The peer is a second process for the cross-process cases; the tests find it
# in the build's bin folder.
add_executable(named_object_peer ${CMAKE_CURRENT_LIST_DIR}/named_object_peer.cpp)
velt_target_options(named_object_peer)
target_link_libraries(named_object_peer PRIVATE veltplatform)

velt_add_test(platform_named_objects_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/named_objects_test.cpp
  LIBS veltplatform)
add_dependencies(platform_named_objects_test named_object_peer)
