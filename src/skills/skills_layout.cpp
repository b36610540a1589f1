#include "skills/skills_layout.h"

#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "files/skills_folder.h"
#include "files/text_encoding.h"
#include "base/utf8.h"

namespace orva::skills {
namespace {

namespace fs = std::filesystem;

// Entries the migration never copies: the built-in skills, which come from
// the packs. Compared exactly, unlike IsReservedSkillName.
constexpr const char* kBuiltInNames[] = {"QV", "_zlss", "manhh", "tiaoman", "Palvorium"};

bool IsBuiltInName(const std::string& name) {
  for (const char* n : kBuiltInNames) {
    if (name == n) return true;
  }
  return false;
}

// Copies one legacy folder's entries into the root; false when anything
// could not be listed or copied.
bool MergeLegacyFolder(const fs::path& legacy, const fs::path& root) {
  std::error_code ec;
  fs::directory_iterator it(legacy, ec);
  if (ec) return false;
  bool all_copied = true;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;  // an entry that fails while listing is skipped
    const fs::path src = it->path();
    if (IsBuiltInName(PathText(src.filename()))) continue;
    const fs::path dst = root / src.filename();
    std::error_code st_ec;
    const fs::file_status st = fs::status(src, st_ec);  // links followed
    if (fs::is_directory(st)) {
      if (!files::CopyDirRecursive(src, dst)) all_copied = false;
      continue;
    }
    std::error_code dst_ec;
    if (fs::exists(fs::symlink_status(dst, dst_ec))) continue;
    // Only regular files: a FIFO or device would block the window.
    if (!fs::is_regular_file(st)) continue;
    std::error_code copy_ec;
    fs::create_directories(root, copy_ec);
    fs::copy_file(src, dst, fs::copy_options::none, copy_ec);
    if (copy_ec) all_copied = false;
  }
  return all_copied;
}

}  // namespace

std::string PathText(const fs::path& path) { return base::SanitizeUtf8(path.string()); }

fs::path MigrateSkillsLayout(const ipc::AppHandle& app) {
  const fs::path root = files::SkillsRoot(app);
  if (!app.exe_dir || app.exe_dir->empty()) return root;
  const fs::path& exe = *app.exe_dir;
  const fs::path marker = exe / "UserData" / "state" / "skills-layout-v1";
  std::error_code ec;
  if (fs::exists(fs::symlink_status(marker, ec))) return root;

  std::vector<fs::path> legacy = {exe / "skills"};
  if (!app.app_data_dir.empty()) legacy.push_back(app.app_data_dir / "skills");
  bool all_copied = true;
  for (const fs::path& folder : legacy) {
    if (folder.lexically_normal() == root.lexically_normal()) continue;
    std::error_code dir_ec;
    if (!fs::is_directory(folder, dir_ec)) continue;
    if (!MergeLegacyFolder(folder, root)) all_copied = false;
  }
  if (!all_copied) return root;

  // A marker that cannot be written only means the next call tries again.
  fs::create_directories(marker.parent_path(), ec);
  std::ofstream(marker, std::ios::binary | std::ios::trunc) << "1";
  return root;
}

}  // namespace orva::skills
