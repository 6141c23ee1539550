# The board functions above the transport: the board controller with its
# key matrix reader, lighting, board information and the board log.
target_sources(veltboardio PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/board_i2c.cpp
  ${CMAKE_CURRENT_LIST_DIR}/board_info.cpp
  ${CMAKE_CURRENT_LIST_DIR}/board_key_matrix.cpp
  ${CMAKE_CURRENT_LIST_DIR}/board_log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/board_ports.cpp
  ${CMAKE_CURRENT_LIST_DIR}/brightness_sensor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cpinfusion_controller.cpp
  ${CMAKE_CURRENT_LIST_DIR}/key_matrix_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/led_matrix.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lighting_chip.cpp)

# The board benchmark needs this library beside the common ones.
if(VELT_BUILD_BENCH)
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL velt_link_board_bench)
  function(velt_link_board_bench)
    if(TARGET board_controller_bench)
      target_link_libraries(board_controller_bench PRIVATE veltboardio)
    endif()
  endfunction()
endif()
