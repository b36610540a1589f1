// The program's start: environment fix-ups, the built-in configuration
// (built on a thread with an 8 MiB stack), the window with its schemes and
// bridge, and the setup hook that creates the data folders.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace orva::webview {
class App;
}

namespace orva::app {

struct CommandLine {
  bool automation = false;          // --automation: driven by WebDriver
  bool single_instance = true;      // --no-single-instance turns it off
};

CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The process entry's whole work; returns the exit status.
int Run(int argc, char** argv);

// Runs once when the window exists: creates the data folders beside the
// executable (a failure is dropped) and registers the plug-ins that need the
// running application.
Status SetupApp(webview::App& app);

// A later start of the program: brings the main window forward.
void OnSecondInstance(webview::App& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace orva::app
