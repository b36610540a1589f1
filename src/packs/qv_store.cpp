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

QvLocation qv_location(const ipc::AppHandle& app) { return {app.resource_dir, app.exe_dir}; }

std::optional<fs::path> qv_slot_dir(const QvLocation& where) {
  if (!where.exe_dir) return std::nullopt;
  return *where.exe_dir / "ProtectedData";
}

Result<ProtectedPack> qv_verify_pack(std::string_view bytes, const std::string& source,
                                     const PackKeys& keys) {
  if (Status st = check_verify_key(keys.verify); !st) return Err("QV 公钥无效: " + st.error());
  auto pack = open_protected_pack(kQvKind, bytes, keys);
  if (!pack) return pack;
  pack->source = source;
  return pack;
}

Result<ProtectedPack> qv_verify_pack(std::string_view bytes, const std::string& source) {
  return qv_verify_pack(bytes, source, qv_pack_keys());
}

Result<ProtectedPack> qv_open_pack_file(const fs::path& path, const std::string& source,
                                        const PackKeys& keys) {
  auto bytes = read_pack_file(path, kQvKind);
  if (!bytes) return bytes.take_error();
  return qv_verify_pack(*bytes, source, keys);
}

Result<ProtectedPack> qv_build_snapshot(const QvLocation& where, const PackKeys& keys) {
  if (where.resource_dir.empty()) return Err("未找到 QV 基础包");
  const fs::path base = where.resource_dir / "resources" / "core.base.dat";
  std::error_code ec;
  if (!fs::is_regular_file(base, ec)) return Err("未找到 QV 基础包");
  auto best = qv_open_pack_file(base, "base", keys);
  if (!best) return best;

  const auto slots = qv_slot_dir(where);
  if (!slots) return best;
  const std::pair<const char*, const char*> others[] = {{"core.current.dat", "current"},
                                                        {"core.backup.dat", "backup"}};
  for (const auto& [file, label] : others) {
    const fs::path path = *slots / file;
    auto candidate = qv_open_pack_file(path, label, keys);
    if (!candidate) {
      std::error_code st_ec;
      (void)fs::status(path, st_ec);
      if (!st_ec) {
        // A damaged slot never stops the build; it is only noted.
        std::fprintf(stderr, "QV %s package ignored: %s\n", label, candidate.error().c_str());
      }
      continue;
    }
    if (version_newer(candidate->manifest.version, best->manifest.version)) best = std::move(candidate);
  }
  return best;
}

PackStore& qv_store(const QvLocation& where) {
  static std::mutex mu;
  static std::map<std::pair<std::string, std::string>, std::unique_ptr<PackStore>> stores;
  const auto key = std::make_pair(where.resource_dir.string(),
                                  where.exe_dir ? where.exe_dir->string() : std::string("\n"));
  std::lock_guard<std::mutex> lock(mu);
  auto& slot = stores[key];
  if (!slot) slot = std::make_unique<PackStore>("QV");
  return *slot;
}

Result<PackRef> qv_current_snapshot(const ipc::AppHandle& app) {
  const QvLocation where = qv_location(app);
  return qv_store(where).Current([&] { return qv_build_snapshot(where, qv_pack_keys()); });
}

Result<std::optional<PackRef>> qv_snapshot_read(const ipc::AppHandle& app) {
  return qv_store(qv_location(app)).Read();
}

Result<PackRef> qv_snapshot_store(const ipc::AppHandle& app, ProtectedPack pack) {
  return qv_store(qv_location(app)).Store(std::move(pack));
}

Result<PackManifestInfo> qv_reload(const ipc::AppHandle& app) {
  const QvLocation where = qv_location(app);
  auto pack = qv_store(where).Rebuild([&] { return qv_build_snapshot(where, qv_pack_keys()); });
  if (!pack) return pack.take_error();
  return pack_manifest_info(**pack);
}

}  // namespace orva::packs
