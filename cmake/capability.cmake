# The page's capability: the hosts of the HTTP plug-in's scope are build
# settings. The defaults lie under the reserved .invalid domain, so a build
# without real settings grants nothing outside this machine.
set(ORVA_MAKER_MAIN_HOST "www.maker.invalid" CACHE STRING "Host of the maker's main site (https)")
set(ORVA_MAKER_SECOND_HOST "api.maker.invalid" CACHE STRING "Host of the maker's second site (https)")
set(ORVA_DREAMINA_STATIC_HOST "static.dreamina.invalid" CACHE STRING "Host of the Dreamina platform's static content (https)")
set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/capability/http_scope.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  "ORVA_MAKER_MAIN_HOST=\"${ORVA_MAKER_MAIN_HOST}\""
  "ORVA_MAKER_SECOND_HOST=\"${ORVA_MAKER_SECOND_HOST}\""
  "ORVA_DREAMINA_STATIC_HOST=\"${ORVA_DREAMINA_STATIC_HOST}\"")

# The maker's service addresses that the page shows or opens (app plug-in
# command service_addresses). An empty filing number hides the cover's
# filing button.
set(ORVA_TUTORIAL_URL "https://www.maker.invalid/tutorial" CACHE STRING "The maker's online tutorial page")
set(ORVA_FILING_NUMBER "" CACHE STRING "The maker's ICP filing number shown on the cover")
set(ORVA_FILING_URL "https://beian.miit.gov.cn/" CACHE STRING "The government filing site the filing number opens")
# The command-line platforms' vendor addresses (https): Dreamina's published
# version file and install script (with an optional expected sha256 of the
# script), and LibTV's landing record that names its installer.
set(ORVA_DREAMINA_VERSION_URL "https://${ORVA_DREAMINA_STATIC_HOST}/dreamina/cli/version.json" CACHE STRING "Dreamina client's published version.json (https; its host must be the Dreamina static host of the HTTP scope)")
set(ORVA_DREAMINA_INSTALL_SCRIPT_URL "https://dreamina.invalid/cli" CACHE STRING "Dreamina client's install script (https)")
set(ORVA_DREAMINA_INSTALL_SCRIPT_SHA256 "" CACHE STRING "Expected sha256 (hex) of the Dreamina install script; empty: not compared")
set(ORVA_LIBTV_INSTALLER_LANDING_URL "https://libtv.invalid/api/www/landing-activities/getById?id=240" CACHE STRING "LibTV landing record naming its installer (https)")
set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/capability/service_addresses.cpp
  ${CMAKE_SOURCE_DIR}/tests/capability/service_addresses_test.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  "ORVA_DREAMINA_VERSION_URL=\"${ORVA_DREAMINA_VERSION_URL}\""
  "ORVA_DREAMINA_INSTALL_SCRIPT_URL=\"${ORVA_DREAMINA_INSTALL_SCRIPT_URL}\""
  "ORVA_DREAMINA_INSTALL_SCRIPT_SHA256=\"${ORVA_DREAMINA_INSTALL_SCRIPT_SHA256}\""
  "ORVA_LIBTV_INSTALLER_LANDING_URL=\"${ORVA_LIBTV_INSTALLER_LANDING_URL}\""
  "ORVA_TUTORIAL_URL=\"${ORVA_TUTORIAL_URL}\""
  "ORVA_FILING_NUMBER=\"${ORVA_FILING_NUMBER}\""
  "ORVA_FILING_URL=\"${ORVA_FILING_URL}\"")

# The cloud-GPU rental service's hosts (developer API, app market and their
# web pages); the .invalid defaults reach nothing.
set(ORVA_CLOUD_GPU_API_BASE "https://api.cloud-gpu.invalid" CACHE STRING "The cloud-GPU service's developer API base")
set(ORVA_CLOUD_GPU_MARKET_BASE "https://market-api.cloud-gpu.invalid" CACHE STRING "The cloud-GPU service's app-market API base")
set(ORVA_CLOUD_GPU_WEB_BASE "https://www.cloud-gpu.invalid" CACHE STRING "The cloud-GPU service's web pages")
set(ORVA_CLOUD_GPU_MARKET_WEB_BASE "https://market.cloud-gpu.invalid" CACHE STRING "The cloud-GPU app market's web pages")
set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/capability/service_addresses.cpp
  ${CMAKE_SOURCE_DIR}/tests/capability/service_addresses_test.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  "ORVA_CLOUD_GPU_API_BASE=\"${ORVA_CLOUD_GPU_API_BASE}\""
  "ORVA_CLOUD_GPU_MARKET_BASE=\"${ORVA_CLOUD_GPU_MARKET_BASE}\""
  "ORVA_CLOUD_GPU_WEB_BASE=\"${ORVA_CLOUD_GPU_WEB_BASE}\""
  "ORVA_CLOUD_GPU_MARKET_WEB_BASE=\"${ORVA_CLOUD_GPU_MARKET_WEB_BASE}\"")
