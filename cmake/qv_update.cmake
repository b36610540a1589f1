# QV hot updates: the address of the maker's QV update manifest. The default
# host is under the reserved .invalid domain, so a build without a real
# setting never reaches anyone.
set(ORVA_QV_MANIFEST_URL "https://updates.tovessa.invalid/api/desktop/qv/manifest.json"
  CACHE STRING "HTTPS address of the QV update manifest (path /api/desktop/qv/manifest.json)")
set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/packs/qv_update.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS "ORVA_QV_MANIFEST_URL=\"${ORVA_QV_MANIFEST_URL}\"")

# The update tests sign packs with the build's QV keys (the pack tests'
# fixtures) and serve them from a local HTTPS fake.
function(_orva_qv_update_test_settings)
  if(TARGET test_qvupdate)
    target_sources(test_qvupdate PRIVATE ${CMAKE_SOURCE_DIR}/tests/packs/pack_test_support.cpp)
    target_compile_definitions(test_qvupdate PRIVATE ORVA_PACK_KEYS="${ORVA_PACK_KEYS}")
    add_dependencies(test_qvupdate orva_packs packtool)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _orva_qv_update_test_settings)
