// Connects a SchemeHandler to a WebKit URI scheme. Requests arrive on the
// main thread; answers given on other threads are finished on it.
#pragma once

#include <string>

#include "webview/http_types.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace orva::webview {

void ConnectScheme(WebKitWebContext* context, const std::string& scheme, SchemeHandler handler);

}  // namespace orva::webview
