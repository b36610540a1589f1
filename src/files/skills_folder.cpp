#include "files/skills_folder.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/os_error.h"
#include "files/path_guard.h"
#include "files/text_encoding.h"
#include "base/utf8.h"
#include "base/text.h"

namespace orva::files {
namespace {

namespace fs = std::filesystem;

constexpr char kNoSourceDirText[] = "无法解析技能源目录";
constexpr char kAlreadyInSkillsText[] = "该技能已在用户技能目录中，无需重复导入";


// Creates the folder and proves it writable with a probe file.
bool UsableFolder(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return false;
  const fs::path probe = dir / ".write_test";
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());  // a probe left behind does no harm
  return true;
}

}  // namespace

fs::path SkillsRoot(const ipc::AppHandle& app) {
  if (app.exe_dir && !app.exe_dir->empty()) {
    fs::path candidate = *app.exe_dir / "UserData" / "skills";
    if (UsableFolder(candidate)) return candidate;
  }
  if (!app.app_data_dir.empty()) return app.app_data_dir / "UserData" / "skills";
  return fs::path("UserData") / "skills";
}

bool IsReservedSkillName(std::string_view name) {
  std::string n = std::string(base::TrimWhiteSpace(name));
  while (!n.empty() && (n.back() == '.' || n.back() == ' ')) n.pop_back();
  if (n.empty()) return false;
  return base::EqualsIgnoreAsciiCase(n, "qv") || base::EqualsIgnoreAsciiCase(n, "manhh") || n == "_zlss" ||
         n == "tiaoman" || n == "Palvorium";
}

Status CheckImportTarget(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  fs::path source_dir = source;
  if (!fs::is_directory(source, ec)) {
    source_dir = source.parent_path();
    if (source_dir.empty()) return Err(kNoSourceDirText);
  }
  fs::path a = fs::canonical(source_dir, ec);
  if (ec) return Ok();
  fs::path b = fs::canonical(target, ec);
  if (ec) return Ok();
  if (PathStartsWith(a, b) && PathStartsWith(b, a)) return Err(kAlreadyInSkillsText);
  return Ok();
}

Status CopyDirRecursive(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (!fs::is_directory(from, ec)) return Ok();
  fs::create_directories(to, ec);
  if (ec) return Err(base::OsErrorText(ec));
  std::error_code iter_ec;
  fs::directory_iterator it(from, iter_ec);
  if (iter_ec) return Err(base::OsErrorText(iter_ec));
  for (; it != fs::directory_iterator(); it.increment(iter_ec)) {
    const fs::path src = it->path();
    const fs::path dst = to / src.filename();
    // The entry's own type: links are never followed, so an import cannot
    // pull in a file from outside the source, and FIFOs, sockets and
    // devices are skipped so the copy cannot hang.
    std::error_code st_ec;
    fs::file_status st = it->symlink_status(st_ec);
    if (st_ec) return Err(base::OsErrorText(st_ec));
    if (fs::is_directory(st)) {
      if (Status s = CopyDirRecursive(src, dst); !s) return s;
    } else if (fs::is_regular_file(st)) {
      // Anything already at the destination (even a dangling link) stays.
      std::error_code dst_ec;
      if (fs::exists(fs::symlink_status(dst, dst_ec))) continue;
      std::error_code copy_ec;
      fs::copy_file(src, dst, fs::copy_options::none, copy_ec);
      if (copy_ec) return Err(base::OsErrorText(copy_ec));
    }
  }
  if (iter_ec) return Err(base::OsErrorText(iter_ec));
  return Ok();
}

}  // namespace orva::files
