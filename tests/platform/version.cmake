velt_add_test(platform_version_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/version_test.cpp
  LIBS veltplatform)
# The numbers the platform library was built with, to check the text against.
target_compile_definitions(platform_version_test PRIVATE
  VELT_EXPECTED_FILE_VERSION="${PROJECT_VERSION_MAJOR}, ${PROJECT_VERSION_MINOR}, ${PROJECT_VERSION_PATCH}, ${PROJECT_VERSION_TWEAK}")
