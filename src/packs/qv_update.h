// QV hot updates from the maker's update service: the published manifest
// (strict reading and validation), the check that compares it with the
// active pack, and the install that downloads, verifies and applies a pack.
//
// Both run as tasks (they block their thread on the network). One install
// runs at a time per process; a second one is refused at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/host.h"
#include "base/json.h"
#include "packs/pack_records.h"
#include "base/result.h"
#include "packs/pack_store.h"

namespace orva::packs {

inline constexpr uint64_t kQvDownloadLimit = 134'217'728;  // 128 MiB

// What a check or install needs besides the application handle.
struct QvUpdateSettings {
  std::string default_manifest_url;  // the build's manifest address
  std::string app_version;           // the running application's version
};

// The build's settings: ORVA_QV_MANIFEST_URL and the application version.
QvUpdateSettings ConfiguredQvUpdateSettings();

// The answer of a check.
struct QvUpdateCheck {
  std::string currentVersion;
  std::string latestVersion;
  bool available = false;
  bool compatible = false;
  HotUpdateManifest manifest;
};
Json ToJson(const QvUpdateCheck& r);

// Reads a manifest body: one JSON object, no key twice, only white space
// after it, the six fields typed. Fails with "error decoding response body".
Result<HotUpdateManifest> QvReadManifestBody(std::string_view body);

// id "QV", a version that is not blank, an absolute https url and a sha256
// of 64 hexadecimal digits, in that order.
Status QvValidateManifest(const HotUpdateManifest& manifest);

// The client's status error: "HTTP status client error (404 Not Found) for
// url (<url>)" for 400-499, "... server error ..." for 500-599.
std::string HttpStatusErrorText(int status, std::string_view url);

// Appends `chunk` to `buffer` and the running digest unless that would pass
// `limit`; then "QV 更新包超过大小限制" and nothing changes.
Status QvDownloadCapped(std::string* buffer, void* sha256_state, std::string_view chunk,
                          uint64_t limit);

// Downloads the manifest (`manifest_url`, or the default) and compares it
// with the active QV pack. Writes nothing.
Result<QvUpdateCheck> QvCheckUpdate(const ipc::AppHandle& app,
                                      const std::optional<std::string>& manifest_url,
                                      const QvUpdateSettings& settings);

// Downloads, verifies and applies the pack the manifest names; answers the
// new active pack's manifest (source "current").
Result<PackManifestInfo> QvInstallUpdate(const ipc::AppHandle& app, const HotUpdateManifest& manifest,
                                           const QvUpdateSettings& settings);

}  // namespace orva::packs
