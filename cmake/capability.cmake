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
set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/capability/service_addresses.cpp
  ${CMAKE_SOURCE_DIR}/tests/capability/service_addresses_test.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  "ORVA_TUTORIAL_URL=\"${ORVA_TUTORIAL_URL}\""
  "ORVA_FILING_NUMBER=\"${ORVA_FILING_NUMBER}\""
  "ORVA_FILING_URL=\"${ORVA_FILING_URL}\"")
