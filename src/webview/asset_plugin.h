// The page's "asset" plug-in and the local asset protocol: the page may
// widen the asset scope by a folder ("allow_directory") and ask for the
// loopback media server's address of a local file ("media_address"); the
// server starts on the first such request, or on the first large raw answer
// of the bridge. asset://localhost/<percent-encoded path> requests are
// served from the same scope.
//
// Threading: the rows and StartMedia on the UI thread ("media_address" from
// another thread answers from the UI thread); Serve reads on the task pool.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "capability/asset_protocol.h"
#include "capability/plugin_router.h"
#include "ipc/task_pool.h"
#include "webview/http_types.h"
#include "webview/media_server.h"

namespace orva::webview {

class App;

// The policy every asset:// answer carries. A local file shown as a document
// (an HTML preview in the chat's pane) runs sandboxed in an opaque origin of
// its own whoever frames it: its inline scripts run, pop-ups and forms work,
// and it reaches only web addresses, never the page's schemes or its bridge.
// Subresources (pictures, videos) ignore it.
inline constexpr const char kFramedFilePolicy[] =
    "sandbox allow-scripts allow-popups allow-forms; default-src 'none'; "
    "script-src 'unsafe-inline' https: http:; style-src 'unsafe-inline' https: http:; "
    "img-src data: blob: https: http:; media-src data: blob: https: http:; font-src data: https: http:; "
    "connect-src https: http:; frame-src 'none'; form-action https: http:";

class AssetPlugin {
 public:
  AssetPlugin(App& app, std::shared_ptr<capability::AssetScope> scope, ipc::TaskPool& pool);

  // The plug-in's rows; they refer to this object, which outlives them.
  std::vector<capability::PluginRow> Rows();

  // Starts the media server once and has the web view accept its
  // certificate for 127.0.0.1.
  Status StartMedia();
  MediaServer& media() { return media_; }

  // Serves one asset:// request.
  void Serve(SchemeRequest request, SchemeResponder respond);

 private:
  // The media server's address of an absolute path (UI thread).
  ipc::Reply MediaAddress(const std::string& path);

  App& app_;
  std::shared_ptr<capability::AssetScope> scope_;
  ipc::TaskPool& pool_;
  MediaServer media_;
};

}  // namespace orva::webview
