#include "app/app_config.h"

// Build settings (cmake/program.cmake): the update service's address and the
// minisign public key. A build without them has no updater key.
#ifndef ORVA_UPDATER_ENDPOINT
#define ORVA_UPDATER_ENDPOINT ""
#endif
#ifndef ORVA_UPDATER_PUBKEY
#define ORVA_UPDATER_PUBKEY ""
#endif

namespace orva::app {

AppContext BuildAppContext(const std::optional<std::filesystem::path>& data_root,
                           const AssetTable* assets) {
  AppContext ctx;
  // Anchored to the data root rather than the working folder, so that a
  // start from another folder keeps the page's local storage.
  ctx.window.data_directory =
      data_root ? *data_root / "webview-hevc" : std::filesystem::path("webview-hevc");
  ctx.updater.endpoint = ORVA_UPDATER_ENDPOINT;
  ctx.updater.pubkey = ORVA_UPDATER_PUBKEY;
  ctx.assets = assets;
  return ctx;
}

std::string updater_pubkey() { return ORVA_UPDATER_PUBKEY; }

}  // namespace orva::app
