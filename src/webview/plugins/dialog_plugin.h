// The dialog plug-in: the file dialogs (open, save) over the main window.
// Files the user opens are added to the asset scope, so the page may show
// them. With scripted answers (a test run) a dialog answers the next
// scripted entry and shows nothing. Runs on the UI thread; the answer comes
// when the user closes the dialog.
#pragma once

#include <vector>

#include "capability/asset_protocol.h"
#include "capability/dialog_answers.h"
#include "capability/plugin_router.h"

namespace orva::webview {

class App;

// `assets` and `scripted` (may be null) outlive the rows.
std::vector<capability::PluginRow> DialogPluginRows(App& app, capability::AssetScope& assets,
                                                    capability::DialogAnswers* scripted);

}  // namespace orva::webview
