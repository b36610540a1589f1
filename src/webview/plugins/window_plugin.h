// The window plug-in: the main window's operations and queries for the page
// (close, minimize, maximize, decorations, dragging, state, sizes, monitors).
// Runs on the UI thread.
#pragma once

#include <gtk/gtk.h>

#include <vector>

#include "capability/plugin_router.h"

namespace orva::webview {

class App;

// The toplevel of the main window's view, or null when there is none.
GtkWindow* MainToplevel(App& app);

std::vector<capability::PluginRow> WindowPluginRows(App& app);

}  // namespace orva::webview
