#include "app/app_config.h"

#include "updater/updater.h"

namespace orva::app {

AppContext BuildAppContext(const std::optional<std::filesystem::path>& data_root,
                           const webview::AssetTable* assets) {
  AppContext ctx;
  // Anchored to the data root rather than the working folder, so that a
  // start from another folder keeps the page's local storage.
  ctx.window.data_directory =
      data_root ? *data_root / "webview-hevc" : std::filesystem::path("webview-hevc");
  ctx.updater.endpoint = updater::BuiltInEndpoint();
  ctx.updater.pubkey = updater::BuiltInPubkey();
  ctx.assets = assets;
  return ctx;
}

}  // namespace orva::app
