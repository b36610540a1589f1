#include "app/startup.h"

#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "app/app_config.h"
#include "files/data_dirs.h"
#include "app/env_fixups.h"
#include "capability/asset_roots.h"
#include "app/command_table.h"
#include "ipc/dispatcher.h"
#include "ipc/task_pool.h"
#include "net/http_client.h"
#include "platform/paths.h"
#include "webview/app.h"
#include "webview/asset_server.h"
#include "webview/bridge.h"
#include "webview/framework_plugins.h"

namespace orva::app {
namespace {

constexpr size_t kConfigStackSize = 8 * 1024 * 1024;

[[noreturn]] void Fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::exit(1);
}

// Builds the configuration on a thread of its own with an 8 MiB stack and
// waits for it.
AppContext BuildContextOnLargeStack() {
  struct Job {
    std::optional<AppContext> context;
    std::string failure;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kConfigStackSize);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        try {
          j->context = BuildAppContext(files::ExeDir(), &webview::EmbeddedAssets());
        } catch (const std::exception& e) {
          j->failure = e.what();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) Fatal("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "creating the generated application configuration failed: %s\n", job.failure.c_str());
    std::exit(101);
  }
  return std::move(*job.context);
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine cl;
  for (const auto& a : args) {
    if (a == "--automation") cl.automation = true;
    if (a == "--no-single-instance") cl.single_instance = false;
  }
  // A program driven by WebDriver is one of several on purpose.
  if (cl.automation) cl.single_instance = false;
  return cl;
}

Status SetupApp(webview::App&) {
  if (auto root = files::ExeDir()) {
    // Dropped on purpose: every command that needs a folder creates it again
    // and reports its own error then.
    (void)files::CreateDataFolders(*root);
  }
  // The updater and process plug-ins are parts of the framework's plug-ins
  // (webview/framework_plugins.cpp).
  return Ok();
}

void OnSecondInstance(webview::App& app, const std::vector<std::string>&, const std::string&) {
  webview::Window* window = app.GetWindow(kMainWindowLabel);
  if (window == nullptr) return;
  if (auto s = window->Show(); !s.ok()) {
    std::fprintf(stderr, "show existing main window failed: %s\n", s.error().c_str());
  }
  if (auto s = window->Unminimize(); !s.ok()) {
    std::fprintf(stderr, "restore existing main window failed: %s\n", s.error().c_str());
  }
  if (auto s = window->Focus(); !s.ok()) {
    std::fprintf(stderr, "focus existing main window failed: %s\n", s.error().c_str());
  }
}

int Run(int argc, char** argv) {
  // Still one thread: nothing else reads the environment yet.
  if (std::string error = ApplyEnvironmentFixups(); !error.empty()) Fatal(error);
  std::signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> args(argv + 1, argv + argc);
  CommandLine cl = ParseCommandLine(args);
  // A test run trusts its own CA for every https request of the host
  // (updater, pack updates, catalogue); verification stays on.
  if (const char* ca = std::getenv("ORVA_TEST_CA_FILE"); cl.automation && ca && *ca) net::TEST_TrustCaFile(ca);
  AppContext ctx = BuildContextOnLargeStack();

  webview::AppOptions options;
  options.name = ctx.product_name;
  options.version = ctx.version;
  options.identifier = ctx.identifier;
  options.window.label = ctx.window.label;
  options.window.title = ctx.window.title;
  options.window.width = ctx.window.width;
  options.window.height = ctx.window.height;
  options.window.min_width = ctx.window.min_width;
  options.window.min_height = ctx.window.min_height;
  options.window.resizable = ctx.window.resizable;
  options.window.zoom_hotkeys_enabled = ctx.window.zoom_hotkeys_enabled;
  options.window.drag_drop_enabled = ctx.window.drag_drop_enabled;
  options.start_uri = "app://localhost/" + ctx.window.url;
  // One key per window: the top document gets it, frames and workers never do.
  const std::string bridge_key = webview::NewBridgeKey();
  options.window.top_frame_script = webview::BridgeKeyScript(bridge_key);
  options.data_directory = ctx.window.data_directory;
  options.single_instance = cl.single_instance;
  options.automation = cl.automation;
  options.on_second_instance = OnSecondInstance;
  // The plug-ins are made after the application; the hook runs later, in Run.
  webview::FrameworkPlugins* plugins_ref = nullptr;
  options.setup = [&plugins_ref](webview::App& a) {
    Status status = SetupApp(a);
    if (status.ok() && plugins_ref) {
      if (webview::Window* window = a.GetWindow(kMainWindowLabel)) plugins_ref->AttachWindow(*window);
    }
    return status;
  };
  webview::App app(options);

  ipc::TaskPool pool;
  ipc::AppHandle handle;
  handle.exe_dir = files::ExeDir();
  handle.resource_dir = handle.exe_dir.value_or(std::filesystem::path("."));
  handle.app_data_dir = platform::AppDataDir();
  handle.events = app.events();
  ipc::Dispatcher dispatcher(CommandTable(), handle, pool);
  webview::Bridge bridge(dispatcher, app.events(), bridge_key);
  webview::AssetServer assets(*ctx.assets, ctx.content_security_policy, pool);
  app.RegisterScheme("app", [&assets](webview::SchemeRequest r, webview::SchemeResponder done) {
    assets.Handle(std::move(r), std::move(done));
  });
  app.RegisterScheme("ipc", [&bridge](webview::SchemeRequest r, webview::SchemeResponder done) {
    bridge.Handle(std::move(r), std::move(done));
  });
  webview::FrameworkPlugins plugins(app, pool, {ctx.product_name, ctx.version, ctx.identifier}, cl.automation);
  plugins_ref = &plugins;
  capability::AllowDefaultAssetRoots(plugins.assets(), handle.exe_dir, handle.app_data_dir);
  plugins.Attach(bridge);
  app.RegisterScheme("asset", [&plugins](webview::SchemeRequest r, webview::SchemeResponder done) {
    plugins.HandleAsset(std::move(r), std::move(done));
  });
  return app.Run(args);
}

}  // namespace orva::app
