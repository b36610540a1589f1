/*
 * Locates the client's executable, removes it, and moves media between the page and the disk.
 * Incoming base64 is decoded and stored under a name made from its hash and guessed type; outgoing
 * files are resolved to their real path, checked against the permitted folders and extensions, and
 * encoded. Staging and the artifact folder both prune old files as they go, so no separate cleanup
 * is needed for them. The uninstall shares the run lock with the client's runs, which keeps the
 * two from overlapping.
 */
#include "cli/dreamina.h"

#include <sodium.h>

#include <fstream>
#include <mutex>
#include <iterator>
#include <vector>

#include "cli/cli_run.h"
#include "cli/text_util.h"
#include "cli/user_folders.h"
#include "files/atomic_write.h"
#include "files/data_uri.h"
#include "base/os_error.h"
#include "files/path_guard.h"
#include "files/text_encoding.h"
#include "cli/child_support.h"
#include "base/base64.h"
#include "base/text.h"

namespace orva::cli {
namespace fs = std::filesystem;
namespace {

constexpr const char kExeName[] = "dreamina";
constexpr std::chrono::seconds kMaxAge{604800};

constexpr const char kNoLocalDataDir[] = "无法确定应用本地数据目录";
constexpr const char kNothingInstalled[] = "未发现已安装的即梦 CLI";
constexpr const char kOutsideRoots[] = "拒绝读取即梦运行目录之外的文件";
constexpr const char kNotMedia[] = "拒绝读取非媒体类型的即梦产物文件";

bool IsRegularFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// An empty folder path is turned into "none" so that callers stop there instead of building paths
// relative to the current directory.
std::optional<fs::path> LocalDataDir(const ipc::AppHandle& app) {
  if (app.app_data_dir.empty()) return std::nullopt;
  return app.app_data_dir;
}

// Goes by the name alone, not the content: "A.MP4" is lowered to ".mp4" and accepted, while a name
// without an extension is refused.
bool IsMediaExtension(const fs::path& p) {
  static const char* const kMedia[] = {".jpg", ".jpeg", ".png", ".webp", ".gif", ".bmp", ".mp4", ".m4v",
                                       ".mov", ".webm", ".mkv", ".mp3", ".wav", ".ogg", ".flac", ".m4a",
                                       ".aac", ".opus"};
  std::string ext = base::LowerAscii(p.extension().string());
  for (const char* m : kMedia) {
    if (ext == m) return true;
  }
  return false;
}

std::string Sha256Hex(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // Two hex digits for each byte plus the closing zero: a 32-byte digest needs 65 characters.
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

Result<std::string> ReadWholeFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return Err(base::OsErrorText(errno));
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Err(base::OsErrorText(errno));
  return data;
}

}  // namespace

// The order of the candidates is their priority, and entries that are missing or are folders are
// passed over. A given path that does not exist therefore does not fail the search; the next place
// is tried.
std::optional<std::string> FindDreaminaExe(const std::optional<std::string>& exe_path,
                                             const ipc::AppHandle& app) {
  std::vector<fs::path> candidates;
  if (exe_path) {
    std::string given = Trim(*exe_path);
    if (!given.empty()) candidates.emplace_back(given);
  }
  if (!app.resource_dir.empty()) candidates.push_back(app.resource_dir / "runtimes" / "dreamina" / kExeName);
  if (app.exe_dir) {
    candidates.push_back(*app.exe_dir / "runtimes" / "dreamina" / kExeName);
    candidates.push_back(*app.exe_dir / kExeName);
  }
  if (auto profile = ProfileDir()) candidates.push_back(*profile / "bin" / kExeName);
  for (const auto& c : candidates) {
    if (IsRegularFile(c)) return files::PathText(c);
  }
  return std::nullopt;
}

std::optional<fs::path> DreaminaDataDir() {
  auto profile = ProfileDir();
  if (!profile) return std::nullopt;
  return *profile / ".dreamina_cli";
}

fs::path DreaminaRuntimeDir(const ipc::AppHandle& app) { return app.app_data_dir / "dreamina_runtime"; }

Result<std::string> ResolveDreamina(const std::optional<std::string>& exe_path, const ipc::AppHandle& app) {
  if (auto found = FindDreaminaExe(exe_path, app)) return *found;
  // PATH is asked only after the fixed places. The uninstall calls FindDreaminaExe directly, so a
  // copy that can be found only through PATH is not removed by it.
  if (auto on_path = WhereFirstLine(kExeName)) return *on_path;
  return Err(kDreaminaNotFound);
}

std::string DreaminaLocalVersion() {
  auto dir = DreaminaDataDir();
  if (!dir) return {};
  auto data = ReadWholeFile(*dir / "version.json");
  if (!data.ok()) return {};
  return files::DecodeText(*data);
}

Result<std::string> UninstallDreamina(const std::optional<std::string>& exe_path, const ipc::AppHandle& app) {
  // Waits for a run in progress to finish, and keeps a new one from starting while files are being
  // deleted.
  std::lock_guard run_lock(DreaminaState().run_lock);
  std::vector<std::string> removed;
  // Only a file that is the client itself is deleted: a path the page passes
  // must not turn the uninstall into deleting any file of the user.
  std::optional<std::string> given = exe_path;
  if (given) {
    fs::path name = fs::path(Trim(*given)).filename();
    // A path with another file name is dropped, not reported: given "/home/a/notes.txt", the
    // search goes on in the standard places as if no path had been passed.
    if (name != kExeName && name != "dreamina.exe") given.reset();
  }
  if (auto exe = FindDreaminaExe(given, app)) {
    std::error_code ec;
    fs::remove(*exe, ec);
    // Returning here leaves the data folder, with the login, untouched when the executable could
    // not be deleted.
    if (ec) return Err("删除 dreamina 可执行文件失败：" + base::OsErrorText(ec));
    removed.push_back(*exe);
  }
  if (auto data = DreaminaDataDir()) {
    std::error_code ec;
    // symlink_status does not follow links, so a link in place of the data folder is not taken for
    // a directory and is left alone, along with what it points to.
    if (fs::is_directory(fs::symlink_status(*data, ec))) {
      fs::remove_all(*data, ec);
      if (ec) return Err("删除即梦 CLI 数据目录失败：" + base::OsErrorText(ec));
      removed.push_back(files::PathText(*data));
    }
  }
  if (removed.empty()) return std::string(kNothingInstalled);
  std::string report = "已卸载即梦 CLI，删除：";
  for (size_t i = 0; i < removed.size(); ++i) {
    if (i) report += "、";
    report += removed[i];
  }
  return report;
}

std::string ClassifyAudioExt(std::string_view b) {
  if (b.size() < 3) return "mp3";
  if (base::StartsWith(b, "ID3")) return "mp3";
  // An MPEG audio frame starts with eleven set bits, so 0xFF must be followed by at least 0xE0.
  // The casts matter because char may be signed, and 0xFF would then compare as -1.
  if (static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) >= 0xE0) return "mp3";
  if (b.size() == 3) return "mp3";
  if (base::StartsWith(b, "OggS")) return "ogg";
  // RIFF is a container shared by several formats; the form name at offset 8 tells them apart,
  // which takes 12 bytes to read.
  if (b.size() >= 12 && base::StartsWith(b, "RIFF") && b.substr(8, 4) == "WAVE") return "wav";
  if (base::StartsWith(b, "fLaC")) return "flac";
  return "mp3";
}

// Bytes that match no signature get the default of their kind: mp4 for video, mp3 for audio, png
// for the rest. A media_kind other than "video" or "audio" is handled as a picture.
std::string StagedRefExtension(std::string_view b, std::string_view media_kind) {
  if (media_kind == "video") {
    // The first four bytes of an MP4 file hold a box size that varies, so the marker is looked for
    // at offset 4.
    if (b.size() >= 12 && b.substr(4, 4) == "ftyp") return "mp4";
    if (b.size() >= 4 && base::StartsWith(b, "\x1A\x45\xDF\xA3")) return "webm";
    return "mp4";
  }
  if (media_kind == "audio") return ClassifyAudioExt(b);
  if (b.size() >= 3 && base::StartsWith(b, "\xFF\xD8\xFF")) return "jpg";
  if (b.size() >= 12 && !base::StartsWith(b, "\x89PNG") && base::StartsWith(b, "RIFF") && b.substr(8, 4) == "WEBP") return "webp";
  return "png";
}

Result<std::string> StageDreaminaRef(const ipc::AppHandle& app, const std::string& base64,
                                     const std::optional<std::string>& media_kind) {
  auto bytes = base::Base64DecodeStrict(Trim(base64));
  if (!bytes.ok()) return Err("参考素材 base64 解码失败：" + bytes.error());
  auto local = LocalDataDir(app);
  if (!local) return Err(kNoLocalDataDir);
  fs::path dir = *local / "dreamina_refs";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Err(base::OsErrorText(ec));
  // Pruning comes before the existence test below: a copy that has grown too old is removed here
  // and then written again, so the path answered does not point to a file just deleted.
  PruneOldFiles(dir);
  // The name depends on content and extension only, so staging the same bytes twice as the same
  // kind gives one file, and the second call writes nothing.
  fs::path file = dir / ("ref_" + Sha256Hex(*bytes) + "." + StagedRefExtension(*bytes, media_kind.value_or("image")));
  if (!IsRegularFile(file)) {
    // Written beside under a fresh name (never through a link put there) and
    // moved in, so that a reader never sees half a file under the content's name.
    if (Status s = files::WriteFileAtomic(file, std::string_view(*bytes)); !s) return s.take_error();
  }
  return files::PathText(file);
}

Result<std::string> EnsureDreaminaArtifactDir(const ipc::AppHandle& app) {
  auto local = LocalDataDir(app);
  if (!local) return Err(kNoLocalDataDir);
  fs::path dir = *local / "dreamina_artifacts";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (!ec && !fs::is_directory(dir, ec)) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) return Err("创建即梦产物目录失败：" + base::OsErrorText(ec));
  PruneOldFiles(dir);
  return files::PathText(dir);
}

Result<std::string> ReadDreaminaArtifactBase64(const ipc::AppHandle& app, const std::string& path) {
  if (!IsRegularFile(path)) return Err("即梦产物文件不存在：" + path);
  std::vector<fs::path> roots;
  if (auto local = LocalDataDir(app)) roots.push_back(*local);
  if (auto data = DreaminaDataDir()) roots.push_back(*data);
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (!ec) roots.push_back(tmp);

  // Links and ".." are resolved before the comparison. A path such as "/tmp/../etc/a.png" becomes
  // "/etc/a.png" and no longer counts as lying in the temporary folder.
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return Err(base::OsErrorText(ec));
  for (const auto& root : roots) {
    // The roots are resolved as well, since a root may itself be reached through a link; one that
    // does not exist yields an error and is skipped.
    fs::path canonical_root = fs::canonical(root, ec);
    if (ec || !files::PathStartsWith(canonical, canonical_root)) continue;
    // Only the client's results (pictures, videos, sounds) are handed out:
    // the temporary folder is shared with every other program.
    if (!IsMediaExtension(canonical)) return Err(kNotMedia);
    auto data = ReadWholeFile(canonical);
    if (!data.ok()) return data;
    return base::Base64Encode(*data);
  }
  return Err(kOutsideRoots);
}

void PruneOldFiles(const fs::path& dir, fs::file_time_type now) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (const auto& entry : it) {
    std::error_code e;
    // is_regular_file follows links, so the second test is what keeps links from being removed.
    if (!entry.is_regular_file(e) || entry.is_symlink(e)) continue;
    auto mtime = entry.last_write_time(e);
    if (e) continue;
    // Strictly greater: a file exactly seven days old stays, and so does one dated in the future,
    // whose age is negative.
    if (now - mtime > kMaxAge) fs::remove(entry.path(), e);
  }
}

}  // namespace orva::cli
