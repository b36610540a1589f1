/*
 * Starts the web view application and keeps it running until its window closes. Run takes the
 * single-instance lock or hands over to the running program, then builds the WebKit context, the
 * schemes, the window and the page event sink, calls the setup hook, loads the page and enters the
 * GTK main loop. The order matters: schemes must be connected before the page loads, and setup
 * needs the window. Impl holds the state that Run fills in and the destructor takes apart.
 */
#include "webview/app.h"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>

#include "platform/single_instance.h"
#include "webview/main_thread.h"
#include "webview/scheme.h"

namespace orva::webview {

// `schemes` is only a queue until Run connects it. `context` is a plain pointer that owns one
// GObject reference, dropped in ~App.
struct App::Impl {
  AppOptions options;
  std::vector<std::pair<std::string, SchemeHandler>> schemes;
  std::unique_ptr<Window> window;
  WebKitWebContext* context = nullptr;
};

App::App(AppOptions options) : impl_(std::make_unique<Impl>()), events_(std::make_shared<PageEvents>()) {
  impl_->options = std::move(options);
}

// The event sink is shared and may outlive the App, so it is detached before the window its
// callback points to is destroyed. The window goes before the context it was created with.
App::~App() {
  events_->Detach();
  impl_->window.reset();
  if (impl_->context) g_object_unref(impl_->context);
}

void App::RegisterScheme(const std::string& scheme, SchemeHandler handler) {
  impl_->schemes.emplace_back(scheme, std::move(handler));
}

WebKitWebContext* App::web_context() const { return impl_->context; }

Window* App::GetWindow(const std::string& label) {
  Window* w = impl_->window.get();
  return w && w->alive() && w->label() == label ? w : nullptr;
}

namespace {

// Empty when getcwd fails, for example because the folder was deleted or its path does not fit the
// buffer.
std::string CurrentFolder() {
  std::vector<char> buf(4096);
  return getcwd(buf.data(), buf.size()) ? std::string(buf.data()) : std::string();
}

WebKitWebContext* CreateContext(const std::filesystem::path& data_dir) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  std::string data = data_dir.string();
  std::string cache = (data_dir / "cache").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  // The context keeps its own reference to the manager, so the local one is given up.
  g_object_unref(manager);
  return context;
}

}  // namespace

WebKitWebView* App::AutomationView() {
  Window* w = GetWindow(impl_->options.window.label);
  return w ? w->view() : nullptr;
}

void App::OnAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, App* self) {
  const AppOptions& o = self->impl_->options;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, o.name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  // Parts that are missing stay 0: "2.5" is reported as 2.5.0.
  std::sscanf(o.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // Hands WebDriver the existing window's view instead of opening a new one. The unary plus turns
  // the lambda into the plain function pointer that G_CALLBACK needs.
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, App* app) { return app->AutomationView(); }), self);
}

int App::Run(const std::vector<std::string>& args) {
  const AppOptions& opt = impl_->options;

  // A later start hands over before anything else exists: no window, no
  // setup, no folders.
  std::unique_ptr<platform::InstanceLock> lock;
  // Three outcomes: a lock means this is the first instance and is held until Run returns; no lock
  // with an error text means locking failed and the program runs without it; no lock and no text
  // means another instance is running.
  if (opt.single_instance) {
    auto dir = platform::InstanceRuntimeDir();
    std::string error;
    lock = platform::InstanceLock::TryAcquire(dir, opt.identifier, [this](platform::HandOver m) {
      // Posted so that the callback runs on the main thread, where it may use the window.
      PostToMainThread([this, m = std::move(m)] {
        if (impl_->options.on_second_instance) impl_->options.on_second_instance(*this, m.args, m.cwd);
      });
    }, &error);
    if (!lock) {
      if (!error.empty()) {
        std::fprintf(stderr, "single instance unavailable, running without it: %s\n", error.c_str());
      } else {
        platform::HandOver m{args, CurrentFolder()};
        if (!platform::InstanceLock::SendHandOver(dir, opt.identifier, m, std::chrono::seconds(1))) {
          std::fprintf(stderr, "the running instance did not answer\n");
        }
        return 0;
      }
    }
  }

  // gtk_init would end the process when no display can be opened; this form lets Run return a
  // status.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "running the application failed: cannot open the display\n");
    return 1;
  }

  impl_->context = CreateContext(opt.data_directory);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl_->context);
  for (auto& [scheme, handler] : impl_->schemes) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    ConnectScheme(impl_->context, scheme, std::move(handler));
  }
  // The handlers were moved out above, so the emptied entries are dropped.
  impl_->schemes.clear();

  WindowOptions wopt = opt.window;
  wopt.automation = opt.automation;
  // When the window closes, the sink is detached first so that no later event uses its raw window
  // pointer; then gtk_main returns.
  impl_->window = std::make_unique<Window>(wopt, impl_->context, [this] {
    events_->Detach();
    gtk_main_quit();
  });
  Window* window = impl_->window.get();
  events_->Attach([window](const std::string& script) { window->EvaluateScript(script); });

  if (opt.automation) {
    webkit_web_context_set_automation_allowed(impl_->context, TRUE);
    g_signal_connect(impl_->context, "automation-started", G_CALLBACK(OnAutomationStarted), this);
  }

  if (opt.setup) {
    Status status = opt.setup(*this);
    if (!status.ok()) {
      std::fprintf(stderr, "setting up the application failed: %s\n", status.error().c_str());
      return 1;
    }
  }

  window->Load(opt.start_uri);
  gtk_main();
  // Covers a main loop that ended without the window's close callback.
  events_->Detach();
  return 0;
}

}  // namespace orva::webview
