// QV hot-update check and install.
#include "ipc/handlers.h"
#include "ipc/records.h"
#include "packs/qv_update.h"
#include "packs/virtual_path.h"

namespace orva::commands {

Reply qv_check_update(const Args& args, const AppHandle& app) {
  return Reply::From(packs::qv_check_update(app, args.opt_text("manifestUrl"), packs::qv_update_settings()));
}

Reply qv_install_update(const Args& args, const AppHandle& app) {
  // The dispatcher has already read the record; this only types it.
  auto manifest = ReadHotUpdateManifest(args.json("manifest"));
  if (!manifest) return Reply::Error(manifest.error());
  return Reply::From(packs::qv_install_update(app, *manifest, packs::qv_update_settings()));
}

}  // namespace orva::commands
