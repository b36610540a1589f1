// The application updater: the update document from the maker's endpoint,
// version comparison, the streamed download of the archive, its minisign
// check with the build's updater key, the guarded unpack into a staging
// folder beside the executable and the swap of the program files by renames
// (with the old files kept in a backup folder and restored on any failure).
//
// Threading: every function blocks; run them on the task pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "net/cancel_signal.h"

namespace orva::updater {

// The update service's address and the base64 minisign public key the build
// was configured with (a development key when none was given).
std::string BuiltInEndpoint();
std::string BuiltInPubkey();

inline constexpr const char kUpdatePlatform[] = "linux-x86_64";
inline constexpr const char kSignatureFailed[] = "更新包签名校验失败";
inline constexpr const char kProgramFolderUnwritable[] = "无法写入程序目录：";
inline constexpr size_t kUpdateDocumentLimit = 1024 * 1024;
inline constexpr uint64_t kUpdateArchiveLimit = 1024ull * 1024 * 1024;
inline constexpr const char kStagingFolder[] = ".update-staging";
inline constexpr const char kBackupFolder[] = ".update-backup";

struct UpdateInfo {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;  // the text of the archive's minisign signature file
};

// Reads the update document; the failure says what is wrong with it.
Result<UpdateInfo> ParseUpdateDocument(std::string_view text);

// Compares dotted versions ("v" prefix allowed): <0, 0, >0; none when either
// is not a dotted list of numbers.
std::optional<int> CompareVersions(std::string_view a, std::string_view b);

// GETs the endpoint (https only, redirects too, answer at most 1 MiB) and
// answers the offered update when it is newer than `current`, else none.
Result<std::optional<UpdateInfo>> CheckForUpdate(const std::string& endpoint, const std::string& current,
                                                 net::CancelSignal* cancel = nullptr);

struct DownloadEvents {
  std::function<void(std::optional<uint64_t> content_length)> started;
  std::function<void(size_t chunk)> progress;
  std::function<void()> finished;
};

// Streams `url` (https only, at most `limit` bytes) into `file`.
Status DownloadArchive(const std::string& url, const std::filesystem::path& file, const DownloadEvents& events,
                       uint64_t limit = kUpdateArchiveLimit, net::CancelSignal* cancel = nullptr);

// Checks the minisign signature text over the whole file with the public key
// (base64 of the public-key file). Fails with kSignatureFailed.
Status VerifyUpdateFile(const std::filesystem::path& file, const std::string& pubkey_b64,
                        const std::string& signature_text);

// Unpacks a tar.gz into `staging` (emptied first). Every entry is checked
// before anything is written: absolute names, "..", links that leave the
// folder, hard links, devices and FIFOs are refused. The program file
// `orva` must be at the top.
Status UnpackUpdate(const std::filesystem::path& archive, const std::filesystem::path& staging);

// Moves each top-level entry of `staging` into `exe_dir`, the current file of
// the same name first into `exe_dir`/.update-backup. Any failed rename puts
// every moved file back.
Status SwapInProgram(const std::filesystem::path& staging, const std::filesystem::path& exe_dir);

// Verify, unpack and swap, in that order.
Status InstallUpdateArchive(const std::filesystem::path& archive, const std::string& pubkey_b64,
                            const std::string& signature_text, const std::filesystem::path& exe_dir);

// Test seam: the n-th rename of the next swap (1-based) fails; 0 clears it.
void TEST_FailSwapRenameAt(int n);

}  // namespace orva::updater
