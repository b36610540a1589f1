/*
 * Chooses which verified pack file is in force and keeps the result in one PackStore per location.
 * The snapshot calls turn an app handle into a location and look up its store with QvStore; first
 * use and reload hand that store QvBuildSnapshot as the builder. The build passes each slot
 * through QvOpenPackFile and QvVerifyPack and keeps the newest version that verifies. A bad base
 * pack fails the build, whereas a bad writable slot merely drops out.
 */
#include "packs/qv_store.h"

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "packs/pack_keys.h"
#include "packs/version.h"

namespace orva::packs {
namespace fs = std::filesystem;

QvLocation QvLocationOf(const ipc::AppHandle& app) { return {app.resource_dir, app.exe_dir}; }

std::optional<fs::path> QvSlotDir(const QvLocation& where) {
  if (!where.exe_dir) return std::nullopt;
  return *where.exe_dir / "ProtectedData";
}

Result<ProtectedPack> QvVerifyPack(std::string_view bytes, const std::string& source,
                                     const PackKeys& keys) {
  if (Status st = CheckVerifyKey(keys.verify); !st) return Err("QV 公钥无效: " + st.error());
  auto pack = OpenProtectedPack(kQvKind, bytes, keys);
  if (!pack) return pack;
  // The slot name comes from the caller, not from the pack bytes; QvCommitPackage later branches
  // on it.
  pack->source = source;
  return pack;
}

Result<ProtectedPack> QvVerifyPack(std::string_view bytes, const std::string& source) {
  return QvVerifyPack(bytes, source, QvPackKeys());
}

Result<ProtectedPack> QvOpenPackFile(const fs::path& path, const std::string& source,
                                        const PackKeys& keys) {
  auto bytes = ReadPackFile(path, kQvKind);
  if (!bytes) return bytes.take_error();
  return QvVerifyPack(*bytes, source, keys);
}

Result<ProtectedPack> QvBuildSnapshot(const QvLocation& where, const PackKeys& keys) {
  if (where.resource_dir.empty()) return Err("未找到 QV 基础包");
  const fs::path base = where.resource_dir / "resources" / "core.base.dat";
  std::error_code ec;
  if (!fs::is_regular_file(base, ec)) return Err("未找到 QV 基础包");
  auto best = QvOpenPackFile(base, "base", keys);
  if (!best) return best;

  const auto slots = QvSlotDir(where);
  if (!slots) return best;
  const std::pair<const char*, const char*> others[] = {{"core.current.dat", "current"},
                                                        {"core.backup.dat", "backup"}};
  for (const auto& [file, label] : others) {
    const fs::path path = *slots / file;
    auto candidate = QvOpenPackFile(path, label, keys);
    if (!candidate) {
      // The status call separates a slot that is simply absent, passed over without a word, from
      // one that exists but failed to open or verify.
      std::error_code st_ec;
      (void)fs::status(path, st_ec);
      if (!st_ec) {
        // A damaged slot never stops the build; it is only noted.
        std::fprintf(stderr, "QV %s package ignored: %s\n", label, candidate.error().c_str());
      }
      continue;
    }
    // Strictly newer wins, so ties keep the earlier slot: base 1.2, current 1.3 and backup 1.3
    // yield current.
    if (VersionNewer(candidate->manifest.version, best->manifest.version)) best = std::move(candidate);
  }
  return best;
}

PackStore& QvStore(const QvLocation& where) {
  static std::mutex mu;
  static std::map<std::pair<std::string, std::string>, std::unique_ptr<PackStore>> stores;
  // The "\n" stands for an absent exe_dir and keeps that key apart from a present but empty path.
  const auto key = std::make_pair(where.resource_dir.string(),
                                  where.exe_dir ? where.exe_dir->string() : std::string("\n"));
  // The lock covers the map lookup only. Entries are not erased and each store sits behind its own
  // pointer, so the returned reference outlives later insertions.
  std::lock_guard<std::mutex> lock(mu);
  auto& slot = stores[key];
  if (!slot) slot = std::make_unique<PackStore>("QV");
  return *slot;
}

Result<PackRef> QvCurrentSnapshot(const ipc::AppHandle& app) {
  const QvLocation where = QvLocationOf(app);
  return QvStore(where).Current([&] { return QvBuildSnapshot(where, QvPackKeys()); });
}

Result<std::optional<PackRef>> QvSnapshotRead(const ipc::AppHandle& app) {
  return QvStore(QvLocationOf(app)).Read();
}

Result<PackRef> QvSnapshotStore(const ipc::AppHandle& app, ProtectedPack pack) {
  return QvStore(QvLocationOf(app)).Store(std::move(pack));
}

Result<PackManifestInfo> QvReload(const ipc::AppHandle& app) {
  const QvLocation where = QvLocationOf(app);
  auto pack = QvStore(where).Rebuild([&] { return QvBuildSnapshot(where, QvPackKeys()); });
  if (!pack) return pack.take_error();
  return PackManifestInfoOf(**pack);
}

}  // namespace orva::packs
