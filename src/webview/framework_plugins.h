// The framework's plug-ins for the page, wired together: every
// "plugin:<plugin>|<command>" call is checked against the access table and
// then run by its plug-in's row — window, webview, clipboard-manager and
// dialog (webview/plugins/), http, process, app, path, event, updater and the
// asset scope — and the local asset protocol
// (asset://localhost/<percent-encoded path>) is served from here, as is the
// loopback media server that plays local audio and video (media_server.h).
//
// The main window's close button is held back while the page listens to
// "orva://close-requested": the page decides and destroys the window.
// Files dropped on the window reach the page as "orva://drag-enter",
// "orva://drag-over", "orva://drag-drop" {paths, position} and
// "orva://drag-leave".
//
// Threading: everything runs on the UI thread except the HTTP transfers and
// asset reads, which run on the task pool.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "capability/app_plugin.h"
#include "capability/asset_protocol.h"
#include "capability/event_plugin.h"
#include "capability/http_plugin.h"
#include "capability/updater_plugin.h"
#include "capability/plugin_router.h"
#include "ipc/task_pool.h"
#include "webview/bridge.h"
#include "webview/http_types.h"

namespace orva::webview {

class App;
class Window;

inline constexpr const char kCloseRequestedEvent[] = "orva://close-requested";
inline constexpr const char kDragEnterEvent[] = "orva://drag-enter";
inline constexpr const char kDragOverEvent[] = "orva://drag-over";
inline constexpr const char kDragDropEvent[] = "orva://drag-drop";
inline constexpr const char kDragLeaveEvent[] = "orva://drag-leave";

// Raw answers of at least this size reach the page through the media server.
inline constexpr size_t kLargeRawAnswerBytes = 1024 * 1024;

class FrameworkPlugins {
 public:
  // `automation`: the program runs under WebDriver; only then does
  // ORVA_TEST_DROP_FILES (newline-separated paths) drop those files on the
  // window through the toolkit's drop signal once the page listens for drops.
  FrameworkPlugins(App& app, ipc::TaskPool& pool, capability::AppInfo info, bool automation);
  ~FrameworkPlugins();

  // Routes every plug-in through the bridge, and gives it the media
  // server's road for large raw answers.
  void Attach(Bridge& bridge);

  // Hooks the main window: close requests, file drops, page loads. Call once
  // the window exists (the setup hook).
  void AttachWindow(Window& window);

  // Serves one asset:// request.
  void HandleAsset(SchemeRequest request, SchemeResponder respond);

  capability::AssetScope& assets() { return *assets_; }

  // Delivers a drop of local files at a point of the web view (logical
  // pixels), as the toolkit's drop handler does.
  void DeliverDrop(const std::vector<std::string>& paths, double x, double y);

  // Emits the toolkit's drop signal on the main window's view with these
  // files as a uri list (end-to-end tests).
  void TEST_SimulateDrop(const std::vector<std::string>& paths);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  std::shared_ptr<capability::AssetScope> assets_;
};

}  // namespace orva::webview
