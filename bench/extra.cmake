# Included from bench/CMakeLists.txt: the transport load benchmark needs the
# transport library besides the common ones.
if(TARGET transport_load_bench)
  target_link_libraries(transport_load_bench PRIVATE veltboardio)
endif()
# The configuration dialog benchmark needs the dialog and the Qt glue.
if(TARGET config_dialog_bench)
  target_link_libraries(config_dialog_bench PRIVATE veltconfigdlg veltcontrollerui)
endif()
