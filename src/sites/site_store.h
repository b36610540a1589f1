// The user's API-site sources on disk: one "<id>.ts" file per site in
// UserData/api-sites under the data root. The folder is the only state;
// every write goes through a temporary sibling and a rename, and links are
// never followed. Functions are stateless; callers serialise them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/host.h"
#include "base/json.h"
#include "sites/site_records.h"
#include "base/result.h"

namespace orva::sites {

inline constexpr uint64_t kMaxSiteSourceBytes = 1048576;

// One stored site as the page receives it.
struct ApiSiteSource {
  std::string id;        // normalised id from the file name
  std::string fileName;  // actual name; its case may differ from id + ".ts"
  std::string source;
  std::string sourceHash;  // SHA-256 of the bytes, lower-case hex
};

Json ToJson(const ApiSiteSource& s);

// The data root: the executable's folder, else the per-user data folder.
Result<std::filesystem::path> DataBaseDir(const ipc::AppHandle& app);
// <root>/UserData/api-sites; a pure join.
std::filesystem::path ApiSitesDir(const std::filesystem::path& root);

std::string Sha256Hex(std::string_view bytes);

// The extension after the last "." (a leading dot does not count), and the
// name before it; nothing / the whole name when there is no extension.
std::optional<std::string> FileExtension(std::string_view name);
std::string FileStem(std::string_view name);
// True when the extension is "ts" in any letter case.
bool HasTsExtension(std::string_view name);

// The bytes of `path` (never through a link), at most `max_bytes` + 1 so
// that callers can tell an oversized file; the failure is the I/O error text.
Result<std::string> ReadBytesNoFollow(const std::filesystem::path& path, uint64_t max_bytes = UINT64_MAX);

// The UTF-8 text of one regular file of at most 1 MiB (callers check the
// extension).
Result<std::string> ReadTypescriptFile(const std::filesystem::path& path);

// The sites of `folder` in ascending id order; a missing folder is empty.
// One unreadable, oversized or non-UTF-8 file fails the whole scan; files
// whose stem is no valid id are left out. Of two names that differ only in
// case, "<id>.ts" wins, else the smaller name.
Result<std::vector<ApiSiteSource>> ScanApiSiteDir(const std::filesystem::path& folder);

// The existing file of site `id` in `folder` (exact name first, then a
// unique case-insensitive match).
Result<std::filesystem::path> FindUserSiteFile(const std::filesystem::path& folder,
                                                  std::string_view id);

// Creates "."<name>".tmp."<pid>"."<ns>"."<n> beside `target` exclusively,
// trying n = 0..31; answers its path and open descriptor.
struct TempFile {
  std::filesystem::path path;
  int fd = -1;
};
Result<TempFile> CreateSiteTempFile(const std::filesystem::path& target);
Result<TempFile> CreateSiteTempFile(const std::filesystem::path& target, int64_t pid,
                                       uint64_t unix_ns);

// Replaces or creates `target` atomically (parents created).
Status WriteSiteFileAtomic(const std::filesystem::path& target, std::string_view bytes);

// Installs `source` as the site `site_id` (normalised) in `folder`.
Result<ApiSiteInstallResult> WriteSiteSource(const std::filesystem::path& folder,
                                               std::string_view site_id, std::string_view source);

// The version a source declares ("version": "<1..32 bytes>" after
// "const vendor"), or nothing.
std::optional<std::string> ExtractVendorVersion(std::string_view source);

}  // namespace orva::sites
