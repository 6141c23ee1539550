# Installs the build into a scratch folder and checks what a desktop needs:
# the desktop entry (valid, starting velt-cdu, naming the icon) and the icon
# in the theme folders, in every size.
# -DBUILD_DIR=... -DSCRATCH=...
file(REMOVE_RECURSE "${SCRATCH}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${SCRATCH}
    ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix /usr
  RESULT_VARIABLE install_result OUTPUT_QUIET)
if(NOT install_result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${install_result}")
endif()

set(share "${SCRATCH}/usr/share")
set(entry "${share}/applications/velt-cdu.desktop")
if(NOT EXISTS "${entry}")
  message(FATAL_ERROR "no desktop entry at ${entry}")
endif()
execute_process(COMMAND desktop-file-validate "${entry}"
  RESULT_VARIABLE valid OUTPUT_VARIABLE complaints ERROR_VARIABLE complaints)
if(NOT valid EQUAL 0 OR NOT complaints STREQUAL "")
  message(FATAL_ERROR "the desktop entry is not valid: ${complaints}")
endif()
file(STRINGS "${entry}" exec REGEX "^Exec=")
file(STRINGS "${entry}" icon REGEX "^Icon=")
if(NOT exec STREQUAL "Exec=velt-cdu" OR NOT icon STREQUAL "Icon=velt-cdu")
  message(FATAL_ERROR "the entry starts '${exec}' with '${icon}'")
endif()
if(NOT EXISTS "${SCRATCH}/usr/bin/velt-cdu")
  message(FATAL_ERROR "velt-cdu is not installed where the entry runs it")
endif()
foreach(size 16 22 24 32 48 64 128 256)
  if(NOT EXISTS "${share}/icons/hicolor/${size}x${size}/apps/velt-cdu.png")
    message(FATAL_ERROR "no ${size}x${size} icon")
  endif()
endforeach()
if(NOT EXISTS "${share}/icons/hicolor/scalable/apps/velt-cdu.svg")
  message(FATAL_ERROR "no scalable icon")
endif()
file(REMOVE_RECURSE "${SCRATCH}")
