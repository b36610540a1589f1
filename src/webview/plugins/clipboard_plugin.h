// The clipboard plug-in: the system clipboard's text. Runs on the UI thread;
// a read answers when the clipboard's owner has handed its text over.
#pragma once

#include <vector>

#include "capability/plugin_router.h"

namespace orva::webview {

std::vector<capability::PluginRow> ClipboardPluginRows();

class App;

// This program's own "paste" plug-in: "allow_read" lets the main window's
// next clipboard read through the web view's own clipboard interface (the
// page asks right before reading, within the same click; see
// ClipboardReadGate). Pictures come to the page that way only.
std::vector<capability::PluginRow> PastePluginRows(App& app);

}  // namespace orva::webview
