// The GTK side of the framework's plug-ins: the main window's operations and
// queries, the web view's queries, clipboard text and the file dialogs.
// Each function runs one command on the UI thread; false (without answering)
// for a command it does not run.
#pragma once

#include <string_view>

#include "capability/asset_protocol.h"
#include "capability/dialog_answers.h"
#include "capability/plugin_router.h"

namespace orva::webview {

class App;

bool HandleWindowCommand(App& app, std::string_view command, const Json& args, const capability::Respond& respond);
bool HandleWebviewCommand(App& app, std::string_view command, const Json& args, const capability::Respond& respond);
bool HandleClipboardCommand(std::string_view command, const Json& args, const capability::Respond& respond);
// Files the user picks are added to `assets`. With `scripted` (a test run)
// the dialog answers its next scripted entry and shows nothing.
bool HandleDialogCommand(App& app, capability::AssetScope& assets, capability::DialogAnswers* scripted,
                         std::string_view command, const Json& args, const capability::Respond& respond);

}  // namespace orva::webview
