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
