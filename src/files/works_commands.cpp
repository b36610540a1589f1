// Works on disk: archive and roots, scan, rename, orphan import, reveal.
#include "base/os_error.h"
#include "files/path_guard.h"
#include "files/text_encoding.h"
#include "files/works_move.h"
#include "files/works_reveal.h"
#include "files/works_roots.h"
#include "files/works_scan.h"
#include "files/works_commands.h"
#include "platform/opener.h"
#include "base/utf8.h"

namespace orva::commands {

// The arguments of these commands, each declared once for its row and its
// handler.
constexpr auto kName = ipc::keys::Text("name");
constexpr auto kCustomRoot = ipc::keys::OptText("customRoot");
// Leaving it out means true; WorkFolder supplies that default.
constexpr auto kCreate = ipc::keys::OptBool("create");
constexpr auto kLine = ipc::keys::OptText("line");
constexpr auto kOldName = ipc::keys::Text("oldName");
constexpr auto kNewName = ipc::keys::Text("newName");
constexpr auto kDirName = ipc::keys::Text("dirName");
constexpr auto kPath = ipc::keys::Text("path");
constexpr auto kRoot = ipc::keys::Text("root");

namespace {

namespace fs = std::filesystem;

constexpr char kNotAbsoluteText[] = "路径必须是绝对路径";
constexpr char kBadWorkNameText[] = "非法作品名: ";

// The folder `name` (made safe) below `parent`, created unless `create` is
// false; answers its path as text.
Reply WorkFolder(const fs::path& parent, const Args& args) {
  // Works in three steps: judge the name as sent, make it safe and join it to parent, then create
  // the folder if asked. The judging has to come first, since it looks for separators in the name
  // before SafeFolderName has handled it.
  const std::string& name = ipc::Read(args, kName);
  // A path as a work name would put two works ("x/终版", "y/终版") in one
  // folder: only trailing separators are let go.
  std::string_view trimmed = name;
  while (!trimmed.empty() && (trimmed.back() == '/' || trimmed.back() == '\\')) trimmed.remove_suffix(1);
  // "novel/" is judged as "novel" and passes; "x/novel" and ".." are refused. The error carries
  // the name as it was sent, trailing separators included.
  if (trimmed == ".." || trimmed.find_first_of("/\\") != std::string_view::npos) {
    return Reply::Error(kBadWorkNameText + name);
  }
  fs::path folder = parent / files::SafeFolderName(name);
  if (ipc::Read(args, kCreate).value_or(true)) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    // Catches a path that exists but is no folder in case create_directories reported no error for
    // it.
    if (!ec && !fs::is_directory(folder, ec)) ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) return Reply::Error(base::OsErrorText(ec));
  }
  // With create set to false the path is answered without a check that anything exists there.
  return Reply::Value(Json(files::PathText(folder)));
}

// Joins the system's root settings with the optional custom root. A failure is handed to the
// caller, which turns it into an error reply.
Result<fs::path> Workspace(const Args& args, const AppHandle& app) {
  return files::WorkspaceRoot(files::SystemRootContext(app), ipc::Read(args, kCustomRoot));
}

// The workspace from a custom root that is absolute: a relative one would
// be read against the process's working folder, so it is refused.
Result<fs::path> AbsoluteWorkspace(const Args& args, const AppHandle& app) {
  const auto& custom = ipc::Read(args, kCustomRoot);
  if (custom) {
    std::string trimmed = std::string(base::TrimWhiteSpace(*custom));
    // Judged on the trimmed text: " /data" passes and "data" is refused. An empty or blank value
    // passes as well and is left to WorkspaceRoot, which receives the untrimmed original.
    if (!trimmed.empty() && trimmed[0] != '/') return Err(kNotAbsoluteText);
  }
  return Workspace(args, app);
}

}  // namespace

Reply archive_default_root(const Args&, const AppHandle&) {
  auto acceptance = files::AcceptanceArchiveRoot(files::AppIdentifier());
  if (!acceptance) return Reply::Error(acceptance.error());
  // The outer layer is the result, checked above; the inner one is optional, and when it is empty
  // the ordinary archive root is used. A failed lookup is reported, not replaced by that fallback.
  fs::path root = *acceptance ? **acceptance : files::ArchiveRoot(files::SystemArchiveLocations());
  return Reply::Value(Json(files::PathText(root)));
}

// The path is built in layers: workspace, then the line's folder, then the work's own folder. Only
// WorkFolder creates anything in this function's own steps, so create=false reaches the whole
// chain below the workspace.
Reply ws_default_root(const Args& args, const AppHandle& app) {
  auto workspace = AbsoluteWorkspace(args, app);
  if (!workspace) return Reply::Error(workspace.error());
  return WorkFolder(files::LineFolder(*workspace, ipc::Read(args, kLine)), args);
}

// Drafts sit in one ".drafts" folder directly under the workspace, whatever their line, and follow
// the same name and create rules as finished works.
Reply ws_draft_root(const Args& args, const AppHandle& app) {
  auto workspace = AbsoluteWorkspace(args, app);
  if (!workspace) return Reply::Error(workspace.error());
  return WorkFolder(*workspace / ".drafts", args);
}

Reply ws_scan_projects(const Args& args, const AppHandle& app) {
  auto workspace = AbsoluteWorkspace(args, app);
  if (!workspace) return Reply::Error(workspace.error());
  // Starts as an array, so a workspace without projects answers an empty list and not null.
  Json out = Json::array();
  for (const auto& summary : files::ScanProjects(*workspace)) out.push_back(files::ToJson(summary));
  return Reply::Value(std::move(out));
}

Reply ws_scan_archive_orphans(const Args& args, const AppHandle& app) {
  auto workspace = AbsoluteWorkspace(args, app);
  if (!workspace) return Reply::Error(workspace.error());
  Json out = Json::array();
  // Orphans are looked for beside the workspace, in its parent folder, which is also where
  // ImportOrphan takes them from.
  fs::path archive = workspace->parent_path();
  // A bare relative path such as "works" has no parent part; that gives an empty list, not an
  // error.
  if (archive.empty()) return Reply::Value(std::move(out));
  for (const auto& orphan : files::ScanOrphans(archive)) out.push_back(files::ToJson(orphan));
  return Reply::Value(std::move(out));
}

// The reply holds the final folder name, which can differ from newName when that name was taken,
// so the caller has to use the answer.
Reply ws_rename_work(const Args& args, const AppHandle& app) {
  return Reply::From(files::RenameWork(files::SystemRootContext(app), files::SystemMoveOps(),
                                        ipc::Read(args, kOldName), ipc::Read(args, kNewName),
                                        ipc::Read(args, kCustomRoot), ipc::Read(args, kLine)));
}

// Takes a folder name, not a path: ImportOrphan looks it up in the workspace's parent folder.
Reply ws_import_orphan(const Args& args, const AppHandle& app) {
  return Reply::From(files::ImportOrphan(files::SystemRootContext(app), files::SystemMoveOps(),
                                          ipc::Read(args, kDirName), ipc::Read(args, kCustomRoot)));
}

Reply open_path(const Args& args, const AppHandle&) {
  return Reply::From(platform::SystemOpener().Open(ipc::Read(args, kPath)));
}

Reply reveal_artifact(const Args& args, const AppHandle&) {
  return Reply::From(
      files::RevealArtifactIn(platform::SystemOpener(), ipc::Read(args, kRoot), ipc::Read(args, kName)));
}

// Built on the first call and kept for the life of the program, so the reference stays valid. A
// row's keys have to match what its handler reads, helpers included: ws_draft_root lists kName and
// kCreate because WorkFolder reads them. The two kAsync rows are the commands that may sleep
// between rename attempts.
const std::vector<ipc::CommandRow>& WorksCommandsRows() {
  static const std::vector<ipc::CommandRow> rows = {
      {"archive_default_root", ipc::Mode::kSync, {}, archive_default_root},
      {"ws_default_root", ipc::Mode::kSync, {kName, kCustomRoot, kCreate, kLine}, ws_default_root},
      {"ws_draft_root", ipc::Mode::kSync, {kName, kCustomRoot, kCreate}, ws_draft_root},
      {"ws_scan_projects", ipc::Mode::kSync, {kCustomRoot}, ws_scan_projects},
      {"ws_scan_archive_orphans", ipc::Mode::kSync, {kCustomRoot}, ws_scan_archive_orphans},
      {"ws_rename_work", ipc::Mode::kAsync, {kOldName, kNewName, kCustomRoot, kLine}, ws_rename_work, "重命名任务异常："},
      {"ws_import_orphan", ipc::Mode::kAsync, {kDirName, kCustomRoot}, ws_import_orphan, "导入任务异常："},
      {"open_path", ipc::Mode::kSync, {kPath}, open_path},
      {"reveal_artifact", ipc::Mode::kSync, {kRoot, kName}, reveal_artifact},
  };
  return rows;
}

}  // namespace orva::commands
