// The clipboard plug-in: the system clipboard's text. Runs on the UI thread;
// a read answers when the clipboard's owner has handed its text over.
#pragma once

#include <vector>

#include "capability/plugin_router.h"

namespace orva::webview {

std::vector<capability::PluginRow> ClipboardPluginRows();

}  // namespace orva::webview
