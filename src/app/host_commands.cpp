// Host commands: open_url, config_dir, state_dir, style_refs_root.
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/os_error.h"
#include "files/path_guard.h"
#include "files/text_encoding.h"
#include "app/host_commands.h"
#include "platform/opener.h"
#include "base/utf8.h"

// The source tree's folder, the last place the style references are looked
// for in a developer's build; empty leaves that place out.
#ifndef ORVA_DEV_SOURCE_DIR
#define ORVA_DEV_SOURCE_DIR ""
#endif

namespace orva::commands {

// The arguments of these commands, each declared once for its row and its
// handler.
constexpr auto kUrl = ipc::keys::Text("url");

namespace {

namespace fs = std::filesystem;

constexpr char kOnlyHttpText[] = "仅支持 http/https 链接";
constexpr char kNoStyleRefsText[] = "内置画风参考图目录不存在";
constexpr char kNoDataRootText[] = "无法确定应用数据目录";

// <data root>/UserData/<leaf>, created on every call. The per-user folder is
// used only when the executable's folder is unknown; a failed creation is
// answered as it is, without trying the per-user folder.
Reply UserDataFolder(const AppHandle& app, const char* leaf) {
  fs::path root;
  if (app.exe_dir && !app.exe_dir->empty()) {
    root = *app.exe_dir;
  } else if (!app.app_data_dir.empty()) {
    root = app.app_data_dir;
  } else {
    return Reply::Error(kNoDataRootText);
  }
  fs::path folder = root / "UserData" / leaf;
  std::error_code ec;
  fs::create_directories(folder, ec);
  // A file standing where a folder must go is reported, not answered as a
  // folder path.
  if (!ec && !fs::is_directory(folder, ec)) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) return Reply::Error(base::OsErrorText(ec));
  return Reply::Value(Json(files::PathText(folder)));
}

}  // namespace

Reply open_url(const Args& args, const AppHandle&) {
  std::string url = std::string(base::TrimWhiteSpace(ipc::Read(args, kUrl)));
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
    return Reply::Error(kOnlyHttpText);
  }
  return Reply::From(platform::SystemOpener().Open(url));
}

Reply config_dir(const Args&, const AppHandle& app) { return UserDataFolder(app, "config"); }

Reply state_dir(const Args&, const AppHandle& app) { return UserDataFolder(app, "state"); }

Reply style_refs_root(const Args&, const AppHandle& app) {
  std::vector<fs::path> candidates;
  if (!app.resource_dir.empty()) candidates.push_back(app.resource_dir / "style-refs");
  if (app.exe_dir && !app.exe_dir->empty()) {
    candidates.push_back(*app.exe_dir / "resources" / "style-refs");
    candidates.push_back(*app.exe_dir / "style-refs");
  }
  if (std::string dev = ORVA_DEV_SOURCE_DIR; !dev.empty()) {
    candidates.push_back(fs::path(dev) / "resources" / "style-refs");
  }
  for (const fs::path& candidate : candidates) {
    std::error_code ec;
    if (fs::is_directory(candidate, ec)) return Reply::Value(Json(files::PathText(candidate)));
  }
  return Reply::Error(kNoStyleRefsText);
}

const std::vector<ipc::CommandRow>& HostCommandsRows() {
  static const std::vector<ipc::CommandRow> rows = {
      {"open_url", ipc::Mode::kSync, {kUrl}, open_url},
      {"config_dir", ipc::Mode::kSync, {}, config_dir},
      {"state_dir", ipc::Mode::kSync, {}, state_dir},
      {"style_refs_root", ipc::Mode::kSync, {}, style_refs_root},
  };
  return rows;
}

}  // namespace orva::commands
