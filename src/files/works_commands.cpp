// Works on disk: archive and roots, scan, rename, orphan import, reveal.
#include "base/os_error.h"
#include "files/path_guard.h"
#include "files/text_encoding.h"
#include "files/works_move.h"
#include "files/works_reveal.h"
#include "files/works_roots.h"
#include "files/works_scan.h"
#include "ipc/handlers.h"
#include "platform/opener.h"
#include "base/utf8.h"

namespace orva::commands {
namespace {

namespace fs = std::filesystem;

constexpr char kNotAbsoluteText[] = "路径必须是绝对路径";

// The folder `name` (made safe) below `parent`, created unless `create` is
// false; answers its path as text.
Reply WorkFolder(const fs::path& parent, const Args& args) {
  fs::path folder = parent / files::safe_folder_name(args.text("name"));
  if (args.opt_flag("create").value_or(true)) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!ec && !fs::is_directory(folder, ec)) ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) return Reply::Error(base::OsErrorText(ec));
  }
  return Reply::Value(Json(files::path_text(folder)));
}

Result<fs::path> Workspace(const Args& args, const AppHandle& app) {
  return files::workspace_root(files::SystemRootContext(app), args.opt_text("customRoot"));
}

// The workspace of a command that creates folders: a relative custom root
// would put them below the process's working folder, so it is refused.
Result<fs::path> CreatingWorkspace(const Args& args, const AppHandle& app) {
  const auto& custom = args.opt_text("customRoot");
  if (custom) {
    std::string trimmed = std::string(base::TrimWhiteSpace(*custom));
    if (!trimmed.empty() && trimmed[0] != '/') return Err(kNotAbsoluteText);
  }
  return Workspace(args, app);
}

}  // namespace

Reply archive_default_root(const Args&, const AppHandle&) {
  auto acceptance = files::acceptance_archive_root(files::AppIdentifier());
  if (!acceptance) return Reply::Error(acceptance.error());
  fs::path root = *acceptance ? **acceptance : files::archive_root(files::SystemArchiveLocations());
  return Reply::Value(Json(files::path_text(root)));
}

Reply ws_default_root(const Args& args, const AppHandle& app) {
  auto workspace = CreatingWorkspace(args, app);
  if (!workspace) return Reply::Error(workspace.error());
  return WorkFolder(files::line_folder(*workspace, args.opt_text("line")), args);
}

Reply ws_draft_root(const Args& args, const AppHandle& app) {
  auto workspace = CreatingWorkspace(args, app);
  if (!workspace) return Reply::Error(workspace.error());
  return WorkFolder(*workspace / ".drafts", args);
}

Reply ws_scan_projects(const Args& args, const AppHandle& app) {
  auto workspace = Workspace(args, app);
  if (!workspace) return Reply::Error(workspace.error());
  Json out = Json::array();
  for (const auto& summary : files::scan_projects(*workspace)) out.push_back(files::ToJson(summary));
  return Reply::Value(std::move(out));
}

Reply ws_scan_archive_orphans(const Args& args, const AppHandle& app) {
  auto workspace = Workspace(args, app);
  if (!workspace) return Reply::Error(workspace.error());
  Json out = Json::array();
  fs::path archive = workspace->parent_path();
  if (archive.empty()) return Reply::Value(std::move(out));
  for (const auto& orphan : files::scan_orphans(archive)) out.push_back(files::ToJson(orphan));
  return Reply::Value(std::move(out));
}

Reply ws_rename_work(const Args& args, const AppHandle& app) {
  return Reply::From(files::rename_work(files::SystemRootContext(app), files::SystemMoveOps(),
                                        args.text("oldName"), args.text("newName"),
                                        args.opt_text("customRoot"), args.opt_text("line")));
}

Reply ws_import_orphan(const Args& args, const AppHandle& app) {
  return Reply::From(files::import_orphan(files::SystemRootContext(app), files::SystemMoveOps(),
                                          args.text("dirName"), args.opt_text("customRoot")));
}

Reply open_path(const Args& args, const AppHandle&) {
  return Reply::From(platform::SystemOpener().Open(args.text("path")));
}

Reply reveal_artifact(const Args& args, const AppHandle&) {
  return Reply::From(
      files::reveal_artifact_in(platform::SystemOpener(), args.text("root"), args.text("name")));
}

}  // namespace orva::commands
