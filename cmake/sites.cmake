# API sites: the program version the preset reconciliation keys on, the
# online catalogue's folder and verification key, and the preset and example
# sources placed beside the binaries (resources/).
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/sites/presets.cpp PROPERTIES
  COMPILE_DEFINITIONS "ORVA_APP_VERSION=\"${PROJECT_VERSION}\"")

# The maker's folder of online sites. The default host is under the reserved
# .invalid domain, so a build without a real setting never reaches anyone.
set(ORVA_SITES_CATALOG_URL "https://updates.tovessa.invalid/palvo-releases/api-sites/"
  CACHE STRING "HTTPS folder of the online API-site catalogue (ends in /palvo-releases/api-sites/)")
# The application updater's public key: standard base64 of a minisign
# public-key file. Empty: a development key pair is made in the build folder.
set(ORVA_UPDATER_PUBKEY "" CACHE STRING "Updater public key (base64 of a minisign public-key file)")
set(ORVA_SITES_PUBKEY "${ORVA_UPDATER_PUBKEY}")
if(ORVA_SITES_PUBKEY STREQUAL "")
  set(dev_key_dir ${CMAKE_BINARY_DIR}/sites-dev-key)
  if(NOT EXISTS ${dev_key_dir}/minisign.pub)
    file(MAKE_DIRECTORY ${dev_key_dir})
    execute_process(
      COMMAND minisign -G -W -p ${dev_key_dir}/minisign.pub -s ${dev_key_dir}/minisign.key
      RESULT_VARIABLE keygen_rc OUTPUT_QUIET ERROR_QUIET)
    if(NOT keygen_rc EQUAL 0)
      message(WARNING "minisign could not make the development updater key; online sites cannot be verified")
    endif()
  endif()
  if(EXISTS ${dev_key_dir}/minisign.pub)
    execute_process(COMMAND base64 -w0 ${dev_key_dir}/minisign.pub
      OUTPUT_VARIABLE ORVA_SITES_PUBKEY OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
endif()
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/sites/online_catalog.cpp PROPERTIES
  COMPILE_DEFINITIONS "ORVA_SITES_CATALOG_URL=\"${ORVA_SITES_CATALOG_URL}\";ORVA_UPDATER_PUBKEY=\"${ORVA_SITES_PUBKEY}\"")

file(GLOB ORVA_SITE_RESOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/resources/api-site-presets/*
  ${CMAKE_SOURCE_DIR}/resources/api-site-examples/*)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/resources/.api-sites.stamp
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${CMAKE_BINARY_DIR}/resources/api-site-presets
          ${CMAKE_BINARY_DIR}/resources/api-site-examples
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/resources/api-site-presets
          ${CMAKE_BINARY_DIR}/resources/api-site-presets
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/resources/api-site-examples
          ${CMAKE_BINARY_DIR}/resources/api-site-examples
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/resources/.api-sites.stamp
  DEPENDS ${ORVA_SITE_RESOURCES}
  COMMENT "Placing API-site presets and examples beside the binaries")
add_custom_target(sites_resources ALL DEPENDS ${CMAKE_BINARY_DIR}/resources/.api-sites.stamp)
