/*
 * Reads, lists, finds and writes the TypeScript sources in the user's site folder. Reading goes
 * through ReadTypescriptFile, which bounds size, file kind and encoding; ScanApiSiteDir builds on
 * it and keeps one source per normalised id. Writing goes through a temporary file beside the
 * target, which is flushed and then renamed, so a reader sees the old content or the new. File
 * kinds are judged with lstat, so links are seen as links. Nothing is cached and no lock is taken
 * here.
 */
#include "sites/site_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <system_error>

#include "base/os_error.h"
#include "files/text_encoding.h"
#include "net/http_client.h"
#include "sites/site_id.h"
#include "base/utf8.h"
#include "base/text.h"

namespace orva::sites {

namespace fs = std::filesystem;

namespace {

constexpr char kTsInfo[] = "无法读取 TypeScript 文件信息: ";
constexpr char kTsNotRegular[] = "所选路径不是普通 TypeScript 文件";
constexpr char kTsTooLarge[] = "TypeScript 文件不能超过 1 MiB";
constexpr char kTsRead[] = "无法读取 TypeScript 文件: ";
constexpr char kTsUtf8[] = "TypeScript 文件必须是有效 UTF-8";
constexpr char kDirInfo[] = "无法读取 API 站点目录信息: ";
constexpr char kRootNotDir[] = "API 站点根路径不是目录";
constexpr char kScanDir[] = "无法扫描 API 站点目录: ";
constexpr char kNameUtf8[] = "API 站点文件名必须是有效 UTF-8";
constexpr char kOnlyRegular[] = "只能删除普通的用户 API 站点文件";
constexpr char kSiteMissing[] = "用户 API 站点不存在";
constexpr char kSiteInfo[] = "无法读取用户 API 站点信息: ";
constexpr char kNoParent[] = "API 站点目标路径缺少父目录";
constexpr char kTempCreate[] = "无法创建 API 站点临时文件: ";
constexpr char kTempExhausted[] = "无法分配 API 站点临时文件";
constexpr char kMakeDir[] = "无法创建 API 站点目录: ";
constexpr char kTempWrite[] = "无法写入 API 站点临时文件: ";
constexpr char kReplace[] = "无法原子替换 API 站点文件: ";
constexpr char kSourceTooLarge[] = "API 站点源码不能超过 1 MiB";
constexpr char kMakeSitesDir[] = "无法创建用户 API 站点目录: ";
constexpr char kTargetNotRegular[] = "用户 API 站点路径不是普通文件";
constexpr char kTargetInfo[] = "无法读取用户 API 站点路径信息: ";
constexpr char kNoDataRoot[] = "无法定位应用数据目录";

// Directories and links (the path's own attributes) are not regular files.
bool IsPlainEntry(const struct stat& st) { return !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode); }

// The names in `folder`, or the errno of opening or reading it.
Result<std::vector<std::string>> ListNames(const fs::path& folder, const char* prefix) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return Err(prefix + base::OsErrorText(errno));
  std::vector<std::string> names;
  while (true) {
    // readdir returns null both at the end and on an error, and changes errno only on an error, so
    // it has to be cleared before each call.
    errno = 0;
    struct dirent* e = readdir(dir);
    if (!e) {
      // Saved before closedir, which may change errno.
      int err = errno;
      closedir(dir);
      if (err != 0) return Err(prefix + base::OsErrorText(err));
      break;
    }
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    names.push_back(std::move(name));
  }
  return names;
}

Status WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // write may take fewer bytes than offered, so the loop goes on from `done`; after 4096 of
    // 10000 bytes the next call offers 5904.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(base::OsErrorText(errno));
    }
    done += static_cast<size_t>(n);
  }
  // The data is flushed before WriteThroughTemp renames the file; otherwise a crash could leave
  // the new name on incomplete content.
  if (::fsync(fd) != 0) return Err(base::OsErrorText(errno));
  return Ok();
}

// Steps after the parent folder exists: temporary file, flush, rename.
Status WriteThroughTemp(const fs::path& target, std::string_view bytes) {
  auto temp = CreateSiteTempFile(target);
  if (!temp) return temp.take_error();
  Status written = WriteAll(temp->fd, bytes);
  // Closed whether or not the write succeeded, since the descriptor belongs to this function. A
  // close error counts only if nothing failed earlier, so the first cause is the one reported.
  int close_rc = ::close(temp->fd);
  if (written && close_rc != 0) written = Err(base::OsErrorText(errno));
  if (!written) {
    ::unlink(temp->path.c_str());  // best effort; the write error is what matters
    return Err(kTempWrite + written.error());
  }
  // The temporary file lies in the target's own folder, hence on the same file system, which
  // rename needs to replace the target in one step.
  if (::rename(temp->path.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(temp->path.c_str());
    return Err(kReplace + base::OsErrorText(err));
  }
  return Ok();
}

}  // namespace

Json ToJson(const ApiSiteSource& s) {
  Json j = Json::object();
  j["id"] = s.id;
  j["sourceKind"] = "user";
  j["fileName"] = s.fileName;
  j["source"] = s.source;
  j["sourceHash"] = s.sourceHash;
  return j;
}

Result<fs::path> DataBaseDir(const ipc::AppHandle& app) {
  // The folder of the executable takes precedence when it is set and not empty; the application
  // data folder is the fallback.
  if (app.exe_dir && !app.exe_dir->empty()) return *app.exe_dir;
  if (!app.app_data_dir.empty()) return app.app_data_dir;
  return Err(kNoDataRoot);
}

fs::path ApiSitesDir(const fs::path& root) { return root / "UserData" / "api-sites"; }

std::string Sha256Hex(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    // High half first: the byte 0xAF becomes "af", and the 32-byte digest gives 64 characters.
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

std::optional<std::string> FileExtension(std::string_view name) {
  size_t dot = name.rfind('.');
  // A dot in first place marks a hidden name and not an extension, so ".ts" has none. "a.b.ts"
  // gives "ts", and "a." gives an empty extension.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(name.substr(dot + 1));
}

bool HasTsExtension(std::string_view name) {
  auto ext = FileExtension(name);
  return ext && base::EqualsIgnoreAsciiCase(*ext, "ts");
}

std::string FileStem(std::string_view name) {
  // The same dot rule as FileExtension, so the two agree on where a name splits: "a.b.ts" has the
  // stem "a.b", and ".ts" is its own stem.
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

Result<std::string> ReadBytesNoFollow(const fs::path& path, uint64_t max_bytes) {
  // O_NOFOLLOW makes the open fail if the last component is a link, even one put there after a
  // caller's lstat. O_NONBLOCK keeps the open from waiting on a FIFO without a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Err(base::OsErrorText(errno));
  std::string bytes;
  char buf[65536];
  // Stops once the limit is passed and does not fail, so the result can be up to one buffer (65536
  // bytes) longer than max_bytes. A caller that enforces the limit must compare the size itself.
  while (bytes.size() <= max_bytes) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Err(base::OsErrorText(err));
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

Result<std::string> ReadTypescriptFile(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Err(kTsInfo + base::OsErrorText(errno));
  // FIFOs, sockets and devices are refused with links and folders: reading
  // one could block the UI thread.
  if (!S_ISREG(st.st_mode)) return Err(kTsNotRegular);
  // Refuses a large file by its recorded size before any of it is read.
  if (static_cast<uint64_t>(st.st_size) > kMaxSiteSourceBytes) return Err(kTsTooLarge);
  auto text = ReadBytesNoFollow(path, kMaxSiteSourceBytes);
  if (!text) return Err(kTsRead + text.error());
  if (text->size() > kMaxSiteSourceBytes) return Err(kTsTooLarge);  // the file grew meanwhile
  if (!base::IsValidUtf8(*text)) return Err(kTsUtf8);
  return text;
}

Result<std::vector<ApiSiteSource>> ScanApiSiteDir(const fs::path& folder) {
  struct stat st {};
  // A folder that cannot be reached, such as one not created yet, gives an empty list. This call
  // follows links and the lstat below does not, so a link to a folder is refused as not being a
  // directory.
  if (::stat(folder.c_str(), &st) != 0) return std::vector<ApiSiteSource>{};
  if (::lstat(folder.c_str(), &st) != 0) return Err(kDirInfo + base::OsErrorText(errno));
  if (!S_ISDIR(st.st_mode)) return Err(kRootNotDir);

  auto names = ListNames(folder, kScanDir);
  if (!names) return names.take_error();
  std::vector<std::string> kept;
  for (auto& name : *names) {
    struct stat est {};
    if (::lstat((folder / name).c_str(), &est) != 0) continue;  // vanished or unreadable
    if (!IsPlainEntry(est) || !HasTsExtension(name)) continue;
    kept.push_back(std::move(name));
  }
  // Directory order is arbitrary; sorting makes the choice between names of the same id
  // repeatable.
  std::stable_sort(kept.begin(), kept.end());

  std::map<std::string, ApiSiteSource> by_id;
  for (const auto& name : kept) {
    if (!base::IsValidUtf8(name)) return Err(kNameUtf8);
    auto id = NormalizeSiteId(FileStem(name));
    // A name that gives no valid id is passed over, while a bad encoding or an unreadable source
    // ends the whole scan with an error.
    if (!id) continue;
    auto text = ReadTypescriptFile(folder / name);
    if (!text) return text.take_error();
    ApiSiteSource rec{*id, name, std::move(*text), ""};
    // Hashes the record's own text, because `text` has been moved from by now.
    rec.sourceHash = Sha256Hex(rec.source);
    std::string exact = *id + ".ts";
    auto it = by_id.find(*id);
    if (it == by_id.end()) {
      by_id.emplace(*id, std::move(rec));
    } else if (name == exact && it->second.fileName != exact) {
      it->second = std::move(rec);
    }
  }
  std::vector<ApiSiteSource> out;
  out.reserve(by_id.size());
  for (auto& [id, rec] : by_id) out.push_back(std::move(rec));
  return out;
}

Result<fs::path> FindUserSiteFile(const fs::path& folder, std::string_view id) {
  std::string wanted = std::string(id) + ".ts";
  fs::path candidate = folder / wanted;
  struct stat st {};
  // The exact name is tried first and settles the matter, so other spellings count only when it is
  // absent. `id` is expected in normalised form.
  if (::lstat(candidate.c_str(), &st) == 0) {
    if (IsPlainEntry(st)) return candidate;
    return Err(kOnlyRegular);
  }
  if (errno != ENOENT) return Err(kSiteInfo + base::OsErrorText(errno));

  struct stat dst {};
  if (::stat(folder.c_str(), &dst) != 0) return Err(kSiteMissing);
  auto names = ListNames(folder, kScanDir);
  if (!names) return names.take_error();
  std::vector<std::string> matches;
  for (const auto& name : *names) {
    if (HasTsExtension(name) && base::EqualsIgnoreAsciiCase(name, wanted)) matches.push_back(name);
  }
  if (matches.empty()) return Err(kSiteMissing);
  // Picking one of several spellings could delete the wrong file, so the user has to decide.
  if (matches.size() > 1) {
    return Err("API 站点 " + std::string(id) + " 存在多个仅大小写不同的源文件，请只保留一个后再删");
  }
  return folder / matches.front();
}

Result<TempFile> CreateSiteTempFile(const fs::path& target) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  // A clock before 1970 gives a negative count, which is clamped to 0 before the unsigned
  // conversion.
  return CreateSiteTempFile(target, ::getpid(), ns < 0 ? 0 : static_cast<uint64_t>(ns));
}

// The caller owns the returned descriptor and must close it, and must rename or remove the file.
Result<TempFile> CreateSiteTempFile(const fs::path& target, int64_t pid, uint64_t unix_ns) {
  fs::path parent = target.parent_path();
  if (parent.empty()) return Err(kNoParent);
  std::string name = target.filename().string();
  if (name.empty() || !base::IsValidUtf8(name)) name = "api-site.ts";
  // For "demo.ts", process 42 and time 1000, the first name is ".demo.ts.tmp.42.1000.0". Its
  // extension is "0", so ScanApiSiteDir ignores a file left behind by a crash.
  std::string base = "." + name + ".tmp." + std::to_string(pid) + "." + std::to_string(unix_ns) + ".";
  for (int attempt = 0; attempt < 32; ++attempt) {
    fs::path temp = parent / (base + std::to_string(attempt));
    // O_EXCL makes creation fail if the name exists, so no other writer's file is opened or
    // truncated; the next attempt changes the last number.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) return TempFile{temp, fd};
    // Another number helps only against a name already taken. Other errors, such as a missing
    // folder, are reported at once.
    if (errno != EEXIST) return Err(kTempCreate + base::OsErrorText(errno));
  }
  return Err(kTempExhausted);
}

Status WriteSiteFileAtomic(const fs::path& target, std::string_view bytes) {
  fs::path parent = target.parent_path();
  if (parent.empty()) return Err(kNoParent);
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return Err(kMakeDir + base::OsErrorText(ec));
  return WriteThroughTemp(target, bytes);
}

Result<ApiSiteInstallResult> WriteSiteSource(const fs::path& folder, std::string_view site_id,
                                               std::string_view source) {
  auto id = NormalizeSiteId(site_id);
  if (!id) return id.take_error();
  if (source.size() > kMaxSiteSourceBytes) return Err(kSourceTooLarge);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Err(kMakeSitesDir + base::OsErrorText(ec));
  // The file name comes from the normalised id, so installing "Demo" writes "demo.ts", the
  // spelling that ScanApiSiteDir prefers.
  fs::path target = folder / (*id + ".ts");
  bool updated = false;
  struct stat st {};
  // Tells a new install from an update, and refuses a folder or link at the target before anything
  // is written.
  if (::lstat(target.c_str(), &st) == 0) {
    if (!IsPlainEntry(st)) return Err(kTargetNotRegular);
    updated = true;
  } else if (errno != ENOENT) {
    return Err(kTargetInfo + base::OsErrorText(errno));
  }
  if (auto st2 = WriteSiteFileAtomic(target, source); !st2) return st2.take_error();
  return ApiSiteInstallResult{*id, base::SanitizeUtf8(target.string()), updated};
}

// A text search and not a parser: `const vendor = { version: "1.2.0" }` gives 1.2.0. Without
// "const vendor" the whole source is searched.
std::optional<std::string> ExtractVendorVersion(std::string_view source) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  auto is_word = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
  };
  size_t start = source.find("const vendor");
  std::string_view text = start == std::string_view::npos ? source : source.substr(start);
  size_t from = 0;
  while (true) {
    size_t at = text.find("version", from);
    if (at == std::string_view::npos) return std::nullopt;
    // Moved past this match before the tests, so each `continue` makes progress and the loop ends
    // when no match is left.
    from = at + 7;
    // Skips longer names such as "minversion". A name like "versions" fails below instead, where a
    // colon is expected.
    if (at > 0 && is_word(text[at - 1])) continue;
    size_t i = from;
    while (i < text.size() && is_space(text[i])) ++i;
    if (i >= text.size() || text[i] != ':') continue;
    ++i;
    while (i < text.size() && is_space(text[i])) ++i;
    if (i >= text.size() || (text[i] != '"' && text[i] != '\'' && text[i] != '`')) continue;
    char quote = text[i++];
    size_t end = text.find(quote, i);
    if (end == std::string_view::npos) continue;
    std::string_view lit = text.substr(i, end - i);
    while (!lit.empty() && is_space(lit.front())) lit.remove_prefix(1);
    while (!lit.empty() && is_space(lit.back())) lit.remove_suffix(1);
    // An empty literal or one over 32 bytes does not end the search; a later "version" may still
    // qualify.
    if (!lit.empty() && lit.size() <= 32) return std::string(lit);
  }
}

}  // namespace orva::sites
