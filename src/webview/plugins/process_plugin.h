// The process plug-in: the page ends the program (exit) or starts it again
// (restart). The answer goes out first; the process ends on a later turn of
// the UI loop.
#pragma once

#include <vector>

#include "capability/plugin_router.h"

namespace orva::webview {

std::vector<capability::PluginRow> ProcessPluginRows();

}  // namespace orva::webview
