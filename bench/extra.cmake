# Included from bench/CMakeLists.txt: the transport load benchmark needs the
# transport library besides the common ones.
if(TARGET transport_load_bench)
  target_link_libraries(transport_load_bench PRIVATE veltboardio)
endif()
# The SimConnect round trip goes through libSimConnect too.
target_link_libraries(simconnect_round_trip_bench PRIVATE SimConnect)
# The key press bench drives a PMDG module's application object itself too.
target_link_libraries(simlink_key_event_bench PRIVATE veltsimlink)
