// QV and velmor pack read commands.
#include "packs/pack_commands.h"
#include "packs/pack_store.h"
#include "packs/qv_store.h"
#include "packs/velmor_store.h"

namespace orva::commands {

// The arguments of these commands, each declared once for its row and its
// handler.
constexpr auto kPathOptText = ipc::keys::OptText("path");
// Reads and existence checks declare "path" in this plain form, while listings use the optional
// one, whose absence ListDir turns into an empty path.
constexpr auto kPathText = ipc::keys::Text("path");
// Absent counts travel on as empty optionals; PackReadFile picks the defaults, so none are
// repeated here.
constexpr auto kOffset = ipc::keys::OptCount("offset");
constexpr auto kMaxChars = ipc::keys::OptCount("maxChars");

namespace {

using packs::PackNames;
using packs::PackRef;

// Takes the lookup result itself so that a failed lookup becomes the error reply here. In `**pack`
// the first star unwraps the result and the second the shared reference; the caller's temporary
// keeps the snapshot alive until the reply is built.
Reply Manifest(const Result<PackRef>& pack) {
  if (!pack) return Reply::Error(pack.error());
  return Reply::Value(packs::ToJson(packs::PackManifestInfoOf(**pack)));
}

Reply ListDir(const Result<PackRef>& pack, const PackNames& names, const Args& args) {
  if (!pack) return Reply::Error(pack.error());
  auto entries = packs::PackListDir(**pack, names, ipc::Read(args, kPathOptText).value_or(""));
  if (!entries) return Reply::Error(entries.error());
  // Made an array up front: a default Json is null, and an empty folder must answer [].
  Json out = Json::array();
  for (const auto& e : *entries) out.push_back(packs::ToJson(e));
  return Reply::Value(std::move(out));
}

Reply ReadFile(const Result<PackRef>& pack, const PackNames& names, const Args& args) {
  if (!pack) return Reply::Error(pack.error());
  return Reply::From(packs::PackReadFile(**pack, names, ipc::Read(args, kPathText), ipc::Read(args, kOffset),
                                           ipc::Read(args, kMaxChars)));
}

// A path that names nothing is a successful false; errors come from a failed lookup or a path that
// cannot be normalised.
Reply Exists(const Result<PackRef>& pack, const PackNames& names, const Args& args) {
  if (!pack) return Reply::Error(pack.error());
  return Reply::From(packs::PackExists(**pack, names, ipc::Read(args, kPathText)));
}

}  // namespace

// The handlers keep no snapshot between calls but ask for it again, so a client paging through a
// file can meet other content after qv_reload.
Reply qv_manifest(const Args&, const AppHandle& app) { return Manifest(packs::QvCurrentSnapshot(app)); }
Reply qv_list_dir(const Args& args, const AppHandle& app) {
  return ListDir(packs::QvCurrentSnapshot(app), packs::kQvNames, args);
}
Reply qv_read_file(const Args& args, const AppHandle& app) {
  return ReadFile(packs::QvCurrentSnapshot(app), packs::kQvNames, args);
}
Reply qv_exists(const Args& args, const AppHandle& app) {
  return Exists(packs::QvCurrentSnapshot(app), packs::kQvNames, args);
}
Reply qv_reload(const Args&, const AppHandle& app) {
  auto info = packs::QvReload(app);
  if (!info) return Reply::Error(info.error());
  return Reply::Value(packs::ToJson(*info));
}

Reply velmor_manifest(const Args&, const AppHandle& app) { return Manifest(packs::VelmorPack(app)); }
Reply velmor_list_dir(const Args& args, const AppHandle& app) {
  return ListDir(packs::VelmorPack(app), packs::kVelmorNames, args);
}
Reply velmor_read_file(const Args& args, const AppHandle& app) {
  return ReadFile(packs::VelmorPack(app), packs::kVelmorNames, args);
}
Reply velmor_exists(const Args& args, const AppHandle& app) {
  return Exists(packs::VelmorPack(app), packs::kVelmorNames, args);
}

const std::vector<ipc::CommandRow>& PackCommandsRows() {
  // Built once on first use and never changed, so callers may keep the returned reference. A row's
  // key list must match what its handler reads: ReadFile reads kPathText, kOffset and kMaxChars,
  // so both read_file rows list these three.
  static const std::vector<ipc::CommandRow> rows = {
      {"qv_manifest", ipc::Mode::kSync, {}, qv_manifest},
      {"qv_list_dir", ipc::Mode::kSync, {kPathOptText}, qv_list_dir},
      {"qv_read_file", ipc::Mode::kSync, {kPathText, kOffset, kMaxChars}, qv_read_file},
      {"qv_exists", ipc::Mode::kSync, {kPathText}, qv_exists},
      {"qv_reload", ipc::Mode::kSync, {}, qv_reload},
      {"velmor_manifest", ipc::Mode::kSync, {}, velmor_manifest},
      {"velmor_list_dir", ipc::Mode::kSync, {kPathOptText}, velmor_list_dir},
      {"velmor_read_file", ipc::Mode::kSync, {kPathText, kOffset, kMaxChars}, velmor_read_file},
      {"velmor_exists", ipc::Mode::kSync, {kPathText}, velmor_exists},
  };
  return rows;
}

}  // namespace orva::commands
