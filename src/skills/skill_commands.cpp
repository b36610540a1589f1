// Skills folder, roots and import.
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "ipc/handlers.h"
#include "ipc/records.h"
#include "skills/skill_import.h"
#include "skills/skill_roots.h"
#include "skills/skills_layout.h"

namespace orva::commands {

Reply skills_dir(const Args&, const AppHandle& app) {
  const std::filesystem::path root = skills::migrate_skills_layout(app);
  std::error_code ec;
  std::filesystem::create_directories(root, ec);  // the path is answered either way
  return Reply::Value(skills::path_text(root));
}

Reply skill_roots(const Args& args, const AppHandle& app) {
  return Reply::From(skills::list_skill_roots(app, args.flag("includeSystem"),
                                              [](const char* name) { return std::getenv(name); }));
}

Reply preview_skill_import(const Args& args, const AppHandle& app) {
  return Reply::From(skills::preview_skill_import(skills::migrate_skills_layout(app), args.text("src")));
}

Reply import_skill_path(const Args& args, const AppHandle& app) {
  const bool replace = args.opt_flag("replaceExisting").value_or(false);
  return Reply::From(skills::import_skill(skills::migrate_skills_layout(app), args.text("src"), replace));
}

Reply import_skill_dir(const Args& args, const AppHandle& app) {
  return Reply::From(skills::import_skill_folder(skills::migrate_skills_layout(app), args.text("src")));
}

}  // namespace orva::commands
