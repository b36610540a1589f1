// The web-view application: one window "main" showing the page, the custom
// URI schemes that serve it, single-instance hand-over and WebDriver
// automation. GTK and WebKit stay behind this surface.
//
//   App app(options);
//   app.RegisterScheme("app", handler);        // before Run
//   app.Run();                                  // returns the exit status
//
// Threading: Run, the setup hook, scheme handlers and the second-start
// callback run on the main (UI) thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "webview/http_types.h"
#include "webview/page_events.h"
#include "webview/window.h"

typedef struct _WebKitAutomationSession WebKitAutomationSession;

namespace orva::webview {

class App;

struct AppOptions {
  std::string name;        // reported to WebDriver
  std::string version;
  std::string identifier;  // keys the single instance
  WindowOptions window;
  std::string start_uri = "app://localhost/index.html";
  // The web view's profile folder (storage, caches); created when missing.
  std::filesystem::path data_directory;
  // Off for automation and --no-single-instance.
  bool single_instance = true;
  // Allows WebDriver to drive the window (WebKitWebDriver starts the
  // program with --automation).
  bool automation = false;
  // A later start handed over its arguments and working folder.
  std::function<void(App&, const std::vector<std::string>& args, const std::string& cwd)> on_second_instance;
  // Runs once after the window exists and before the page loads; a failure
  // stops the program.
  std::function<Status(App&)> setup;
};

class App {
 public:
  explicit App(AppOptions options);
  ~App();

  // Serves `scheme`:// requests of the page (before Run).
  void RegisterScheme(const std::string& scheme, SchemeHandler handler);

  // The sink that reaches the main window's page.
  std::shared_ptr<PageEvents> events() const { return events_; }

  // The web view's context; null before Run creates it.
  WebKitWebContext* web_context() const;

  // The window with that label, or null (also once it is destroyed).
  Window* GetWindow(const std::string& label);

  // Runs until the last window is gone. A later start hands over to the
  // running instance and returns 0 without creating a window.
  int Run(const std::vector<std::string>& args);

 private:
  WebKitWebView* AutomationView();
  static void OnAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, App* self);

  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::shared_ptr<PageEvents> events_;
};

}  // namespace orva::webview
