// Automation only: dropping files on the main window through the toolkit's
// own drop signal, so that end-to-end tests exercise the real drop road.
// UI thread.
#pragma once

#include <string>
#include <vector>

namespace orva::webview {

class App;

// The paths of ORVA_TEST_DROP_FILES (newline-separated; empty lines
// skipped), or none when the variable is unset.
std::vector<std::string> TEST_DropFilesFromEnvironment();

// Emits "drag-data-received" on the main window's view with `paths` as a
// uri list held by a private selection of this process.
void TEST_EmitDrop(App& app, const std::vector<std::string>& paths);

}  // namespace orva::webview
