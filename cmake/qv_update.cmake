# QV hot updates: the address of the maker's QV update manifest. The default
# host is under the reserved .invalid domain, so a build without a real
# setting never reaches anyone.
set(ORVA_QV_MANIFEST_URL "https://updates.tovessa.invalid/api/desktop/qv/manifest.json"
  CACHE STRING "HTTPS address of the QV update manifest (path /api/desktop/qv/manifest.json)")
set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/packs/qv_update.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS "ORVA_QV_MANIFEST_URL=\"${ORVA_QV_MANIFEST_URL}\"")
