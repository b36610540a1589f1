// QV hot-update check and install.
#include "packs/qv_update_commands.h"
#include "packs/pack_records.h"
#include "packs/qv_update.h"
#include "packs/virtual_path.h"

namespace orva::commands {

// The arguments of these commands, each declared once for its row and its
// handler.
constexpr auto kManifestUrl = ipc::keys::OptText("manifestUrl");
constexpr auto kManifest = ipc::keys::Record("manifest", packs::ReadHotUpdateManifestArg);

Reply qv_check_update(const Args& args, const AppHandle& app) {
  return Reply::From(packs::QvCheckUpdate(app, ipc::Read(args, kManifestUrl), packs::ConfiguredQvUpdateSettings()));
}

Reply qv_install_update(const Args& args, const AppHandle& app) {
  // The dispatcher has already read the record; this only types it.
  auto manifest = packs::ReadHotUpdateManifest(ipc::Read(args, kManifest));
  if (!manifest) return Reply::Error(manifest.error());
  return Reply::From(packs::QvInstallUpdate(app, *manifest, packs::ConfiguredQvUpdateSettings()));
}

const std::vector<ipc::CommandRow>& QvUpdateCommandsRows() {
  static const std::vector<ipc::CommandRow> rows = {
      {"qv_check_update", ipc::Mode::kAsync, {kManifestUrl}, qv_check_update, "QV 更新检查任务异常："},
      {"qv_install_update", ipc::Mode::kAsync, {kManifest}, qv_install_update, "QV 更新安装任务异常："},
  };
  return rows;
}

}  // namespace orva::commands
