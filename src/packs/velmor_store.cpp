/*
 * Opens the bundled pack file after checking that it exists and that the verify key is usable, and
 * serves it through one PackStore for each resource folder.
 */
#include "packs/velmor_store.h"

#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "packs/pack_keys.h"

namespace orva::packs {
namespace fs = std::filesystem;

Result<ProtectedPack> VelmorLoadPack(const fs::path& resource_dir, const PackKeys& keys) {
  if (resource_dir.empty()) return Err("未找到 VLR 内容核心包");
  const fs::path file = resource_dir / "resources" / "velmor.dat";
  std::error_code ec;
  // With the error code, a file system failure counts as a missing file and does not throw.
  if (!fs::is_regular_file(file, ec)) return Err("未找到 VLR 内容核心包");
  auto bytes = ReadPackFile(file, kVelmorKind);
  if (!bytes) return bytes.take_error();
  if (Status st = CheckVerifyKey(keys.verify); !st) return Err("VLR 公钥无效: " + st.error());
  auto pack = OpenProtectedPack(kVelmorKind, *bytes, keys);
  if (!pack) return pack;
  pack->source = "bundled";
  return pack;
}

Result<PackRef> VelmorPack(const ipc::AppHandle& app) {
  static std::mutex mu;
  static std::map<std::string, std::unique_ptr<PackStore>> stores;
  PackStore* store;
  {
    // The lock covers only the map lookup, not the load. Stores are never erased, so the pointer
    // stays valid after the lock is released.
    std::lock_guard<std::mutex> lock(mu);
    auto& slot = stores[app.resource_dir.string()];
    if (!slot) slot = std::make_unique<PackStore>("VLR");
    store = slot.get();
  }
  const fs::path dir = app.resource_dir;
  return store->Current([&] { return VelmorLoadPack(dir, VelmorPackKeys()); });
}

}  // namespace orva::packs
