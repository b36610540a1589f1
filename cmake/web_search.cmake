# The web search page's base address (scheme and host), a build setting.
set(ORVA_WEB_SEARCH_BASE "https://cn.bing.com" CACHE STRING "Base address of the web search page")
set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/net/web_search.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS "ORVA_WEB_SEARCH_BASE=\"${ORVA_WEB_SEARCH_BASE}\"")
