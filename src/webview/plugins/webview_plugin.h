// The web-view plug-in: the main window's one web view (its list, position
// and size) and the inspector toggle. Runs on the UI thread.
#pragma once

#include <vector>

#include "capability/plugin_router.h"

namespace orva::webview {

class App;

std::vector<capability::PluginRow> WebviewPluginRows(App& app);

}  // namespace orva::webview
