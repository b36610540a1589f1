// The maker's online folder of API sites: its catalogue (manifest.json) and
// the signed site packages in it. Packages are checked for size, SHA-256 and
// a minisign signature by the application updater's key before their text
// reaches the page; nothing is written to disk here. Functions are
// stateless and may run on several task threads at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sites/site_records.h"
#include "base/result.h"

namespace orva::sites {

struct OnlineCatalogSettings {
  // "https://<download host>/palvo-releases/api-sites/"; packages must lie in it.
  std::string folder_url;
  // The updater's public key: base64 of a minisign public-key file; empty
  // when the build has none.
  std::string updater_pubkey;
};

// The build's settings (ORVA_SITES_CATALOG_URL, ORVA_UPDATER_PUBKEY), or a
// test's replacement.
OnlineCatalogSettings CurrentOnlineSettings();

// Replaces CurrentOnlineSettings() while it lives (tests only).
class TEST_ScopedOnlineSettings {
 public:
  explicit TEST_ScopedOnlineSettings(OnlineCatalogSettings settings);
  ~TEST_ScopedOnlineSettings();
};

// GET with "cache-control: no-cache", at most `max_bytes`, `timeout_s`
// overall. None for HTTP 403 and 404.
Result<std::optional<std::string>> FetchOnlineBytes(const std::string& url, size_t max_bytes, int timeout_s);

Result<OnlineSiteCatalog> ParseOnlineCatalog(std::string_view bytes, std::string_view folder_url);
Status ValidateOnlineEntry(std::string_view site_id, const OnlineSiteEntry& entry, std::string_view folder_url);
Result<std::string> UpdaterPubkey(const OnlineCatalogSettings& settings);
Result<std::string> VerifyOnlinePackage(std::string_view bytes, const OnlineSiteEntry& entry,
                                          std::string_view key_text);

// The two commands' bodies.
Result<OnlineSiteCatalog> FetchOnlineCatalog(const OnlineCatalogSettings& settings);
Result<std::string> DownloadOnlineSite(const OnlineCatalogSettings& settings, std::string_view site_id,
                                         const OnlineSiteEntry& entry);

}  // namespace orva::sites
