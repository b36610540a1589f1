# The window program `orva`: the process entry, the web-view layer (GTK 3 +
# WebKitGTK 4.1) and the page built into it as a brotli-compressed table.

pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
# The loopback media server: libsoup 3 (WebKitGTK's own) and GnuTLS for its
# in-memory certificate.
pkg_check_modules(SOUP REQUIRED IMPORTED_TARGET libsoup-3.0)
pkg_check_modules(GNUTLS REQUIRED IMPORTED_TARGET gnutls)

# --- Updater build settings -------------------------------------------------
# Release builds pass the maker's endpoint and minisign public key. Without a
# key the build makes a development key pair of its own in the build folder
# (never committed) and embeds its public half.
set(ORVA_UPDATER_ENDPOINT "https://updates.palvo.invalid/api/desktop/app/updates.json"
    CACHE STRING "Address of the application update document")
set(ORVA_UPDATER_PUBKEY "" CACHE STRING "base64 of the minisign public-key file that signs updates")
set(orva_pubkey "${ORVA_UPDATER_PUBKEY}")
if(orva_pubkey STREQUAL "")
  set(dev_pub "${CMAKE_BINARY_DIR}/updater-dev.pub")
  set(dev_key "${CMAKE_BINARY_DIR}/updater-dev.key")
  if(NOT EXISTS "${dev_pub}")
    find_program(MINISIGN minisign REQUIRED)
    execute_process(COMMAND "${MINISIGN}" -G -W -f -p "${dev_pub}" -s "${dev_key}"
                    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "cannot make the development updater key: ${err}")
    endif()
  endif()
  execute_process(COMMAND base64 -w0 "${dev_pub}" OUTPUT_VARIABLE orva_pubkey
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/updater/build_settings.cpp PROPERTIES COMPILE_DEFINITIONS
  "ORVA_UPDATER_ENDPOINT=\"${ORVA_UPDATER_ENDPOINT}\";ORVA_UPDATER_PUBKEY=\"${orva_pubkey}\"")

# --- Embedded page ----------------------------------------------------------
# `make build` runs the page's build first; the table follows web/dist (the
# glob is checked again at every build, so new hashed names are picked up).
add_executable(embed_assets src/tools/embed_assets.cpp)
target_link_libraries(embed_assets PRIVATE PkgConfig::BROTLI PkgConfig::SODIUM)

file(GLOB_RECURSE ORVA_DIST_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/web/dist/*)
set(orva_assets_cpp ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
set(orva_assets_blob ${CMAKE_BINARY_DIR}/generated/embedded_assets.bin)
add_custom_command(
  OUTPUT ${orva_assets_cpp} ${orva_assets_blob}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND embed_assets ${CMAKE_SOURCE_DIR}/web/dist ${orva_assets_cpp} ${orva_assets_blob}
  DEPENDS embed_assets ${ORVA_DIST_FILES}
  COMMENT "Embedding the page (web/dist)"
  VERBATIM)
set_source_files_properties(${orva_assets_cpp} PROPERTIES OBJECT_DEPENDS ${orva_assets_blob})

# --- The web-view layer and the program ---------------------------------------
file(GLOB_RECURSE ORVA_WEBVIEW_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/webview/*.cpp)
add_library(orva_webview STATIC ${ORVA_WEBVIEW_SOURCES})
target_link_libraries(orva_webview PUBLIC orva_core PkgConfig::GTK3 PkgConfig::WEBKIT PkgConfig::SOUP PkgConfig::GNUTLS)

# The process entry and start-up sit above the layer, which sits above the
# core: each library only refers to the ones below it.
add_executable(orva src/main.cpp src/app/startup.cpp ${orva_assets_cpp})
target_link_libraries(orva PRIVATE orva_webview orva_core)

# Tests of the layer link it; the program tests need the program built.
function(orva_link_program_tests)
  if(TARGET test_webview)
    target_link_libraries(test_webview PRIVATE orva_webview)
  endif()
  if(TARGET test_app)
    add_dependencies(test_app orva)
    target_link_libraries(test_app PRIVATE PkgConfig::BROTLI)
  endif()
endfunction()
cmake_language(DEFER CALL orva_link_program_tests)
