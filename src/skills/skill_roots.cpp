/*
 * Works out where skills can be found. ListSkillRoots takes the app root from MigrateSkillsLayout,
 * so each listing first gives an unfinished legacy copy another chance, then adds the kSystemRoots
 * folders below whatever HomeFolder finds. Without a home folder, a request for system roots fails
 * as a whole, app root included.
 */
#include "skills/skill_roots.h"

#include <filesystem>
#include <system_error>

#include "skills/skills_layout.h"

namespace orva::skills {
namespace {

namespace fs = std::filesystem;

constexpr char kNoHomeText[] = "无法定位系统用户目录";

struct SystemRoot {
  const char* source;
  const char* folder;
};
constexpr SystemRoot kSystemRoots[] = {{"agent", ".agent"}, {"agents", ".agents"}, {"codex", ".codex"}};

}  // namespace

Result<std::string> HomeFolder(const EnvLookup& env) {
  for (const char* name : {"USERPROFILE", "HOME"}) {
    const char* value = env(name);
    if (value && *value) return std::string(value);
  }
  return Err(kNoHomeText);
}

Result<std::vector<SkillRoot>> ListSkillRoots(const ipc::AppHandle& app, bool include_system,
                                                const EnvLookup& env) {
  const fs::path root = MigrateSkillsLayout(app);
  std::error_code ec;
  fs::create_directories(root, ec);  // reported available even when this fails
  std::vector<SkillRoot> roots = {{PathText(root), "app", true, true}};
  if (!include_system) return roots;

  auto home = HomeFolder(env);
  if (!home) return home.take_error();
  for (const SystemRoot& r : kSystemRoots) {
    const fs::path path = fs::path(*home) / r.folder / "skills";
    // The error_code overload keeps a folder that cannot be examined from throwing; it is listed
    // as unavailable.
    std::error_code dir_ec;
    roots.push_back({PathText(path), r.source, false, fs::is_directory(path, dir_ec)});
  }
  return roots;
}

}  // namespace orva::skills
