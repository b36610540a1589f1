// Skills folder, roots and import.
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "skills/skill_commands.h"
#include "skills/skill_records.h"
#include "skills/skill_import.h"
#include "skills/skill_roots.h"
#include "skills/skills_layout.h"

namespace orva::commands {

// The arguments of these commands, each declared once for its row and its
// handler.
constexpr auto kIncludeSystem = ipc::keys::Bool("includeSystem");
constexpr auto kSrc = ipc::keys::Text("src");
constexpr auto kReplaceExisting = ipc::keys::OptBool("replaceExisting");

// The migration runs first because the root it returns is the folder to create and answer.
Reply skills_dir(const Args&, const AppHandle& app) {
  const std::filesystem::path root = skills::MigrateSkillsLayout(app);
  std::error_code ec;
  std::filesystem::create_directories(root, ec);  // the path is answered either way
  return Reply::Value(skills::PathText(root));
}

Reply skill_roots(const Args& args, const AppHandle& app) {
  // The environment is handed in as a lookup function, which gives a null pointer for a variable
  // that is not set.
  return Reply::From(skills::ListSkillRoots(app, ipc::Read(args, kIncludeSystem),
                                              [](const char* name) { return std::getenv(name); }));
}

Reply preview_skill_import(const Args& args, const AppHandle& app) {
  // Takes the root from the same call as the two imports, so the preview speaks of the folder an
  // import would write to.
  return Reply::From(skills::PreviewSkillImport(skills::MigrateSkillsLayout(app), ipc::Read(args, kSrc)));
}

Reply import_skill_path(const Args& args, const AppHandle& app) {
  // A missing flag counts as false, so a caller that leaves it out gets a refusal when the skill
  // already exists.
  const bool replace = ipc::Read(args, kReplaceExisting).value_or(false);
  return Reply::From(skills::ImportSkill(skills::MigrateSkillsLayout(app), ipc::Read(args, kSrc), replace));
}

Reply import_skill_dir(const Args& args, const AppHandle& app) {
  return Reply::From(skills::ImportSkillFolder(skills::MigrateSkillsLayout(app), ipc::Read(args, kSrc)));
}

// The table is built on the first call and lives until the program ends, so the reference stays
// valid. A row lists the key constants its handler reads, so a new argument belongs in both
// places.
const std::vector<ipc::CommandRow>& SkillCommandsRows() {
  static const std::vector<ipc::CommandRow> rows = {
      {"skills_dir", ipc::Mode::kSync, {}, skills_dir},
      {"skill_roots", ipc::Mode::kSync, {kIncludeSystem}, skill_roots},
      {"preview_skill_import", ipc::Mode::kSync, {kSrc}, preview_skill_import},
      {"import_skill_path", ipc::Mode::kSync, {kSrc, kReplaceExisting}, import_skill_path},
      {"import_skill_dir", ipc::Mode::kSync, {kSrc}, import_skill_dir},
  };
  return rows;
}

}  // namespace orva::commands
