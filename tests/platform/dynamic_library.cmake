# A tiny library to load and unload; built like a module (hidden symbols,
# no STB_GNU_UNIQUE objects that would pin it in memory) and never linked.
add_library(velt_sample_library SHARED ${CMAKE_CURRENT_LIST_DIR}/sample_library.cpp)
velt_target_options(velt_sample_library)
target_compile_options(velt_sample_library PRIVATE -fno-gnu-unique)
set_target_properties(velt_sample_library PROPERTIES
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)

velt_add_test(platform_dynamic_library_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dynamic_library_test.cpp
  LIBS veltplatform)
add_dependencies(platform_dynamic_library_test velt_sample_library)
target_compile_definitions(platform_dynamic_library_test PRIVATE
  VELT_SAMPLE_LIBRARY="$<TARGET_FILE:velt_sample_library>")
