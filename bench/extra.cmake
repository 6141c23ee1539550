# Included from bench/CMakeLists.txt: the transport load benchmark needs the
# transport library besides the common ones.
if(TARGET transport_load_bench)
  target_link_libraries(transport_load_bench PRIVATE veltboardio)
endif()
# The windows' start-up benchmark looks for the tray icon under Xvfb.
find_package(X11 REQUIRED)
target_link_libraries(windows_startup_bench PRIVATE X11::X11)
