# Host commands and works: the source tree as the developers' last place to
# find the style references, and the built-in style references placed beside
# the binaries (resources/style-refs).
set(ORVA_DEV_SOURCE_DIR "${CMAKE_SOURCE_DIR}" CACHE STRING
  "Source tree searched last for built-in style references; empty in builds for users")
set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/app/host_commands.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS "ORVA_DEV_SOURCE_DIR=\"${ORVA_DEV_SOURCE_DIR}\"")

file(GLOB ORVA_STYLE_REFS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/style-refs/*)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/resources/.style-refs.stamp
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${CMAKE_BINARY_DIR}/resources/style-refs
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/resources/style-refs
          ${CMAKE_BINARY_DIR}/resources/style-refs
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/resources/.style-refs.stamp
  DEPENDS ${ORVA_STYLE_REFS}
  COMMENT "Placing the built-in style references beside the binaries")
add_custom_target(style_refs ALL DEPENDS ${CMAKE_BINARY_DIR}/resources/.style-refs.stamp)
