// API-site sources, online catalogue and secrets: the page's commands.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "files/data_dirs.h"
#include "base/os_error.h"
#include "files/text_encoding.h"
#include "sites/site_commands.h"
#include "sites/site_records.h"
#include "platform/opener.h"
#include "sites/online_catalog.h"
#include "sites/presets.h"
#include "sites/secret_store.h"
#include "sites/site_id.h"
#include "sites/site_store.h"
#include "base/utf8.h"

namespace orva::commands {

// The arguments of these commands, each declared once for its row and its
// handler.
constexpr auto kSiteId = ipc::keys::Text("siteId");
constexpr auto kSource = ipc::keys::Text("source");
constexpr auto kPath = ipc::keys::Text("path");
constexpr auto kTargetPath = ipc::keys::Text("targetPath");
// The reader checks the argument's shape but hands it on as JSON; api_site_download_online reads
// it again to get the typed entry.
constexpr auto kEntry = ipc::keys::Record("entry", sites::ReadOnlineSiteEntryArg);
constexpr auto kInputKeys = ipc::keys::TextList("inputKeys");
constexpr auto kInputKey = ipc::keys::Text("inputKey");
constexpr auto kValue = ipc::keys::Text("value");
constexpr auto kServerId = ipc::keys::Text("serverId");
constexpr auto kSecrets = ipc::keys::StringMap("secrets");

namespace fs = std::filesystem;
using namespace orva::sites;

namespace {

constexpr char kNoPresetResources[] = "无法定位安装包 API 站点 preset 资源目录";
constexpr char kCandidateRelative[] = "候选 API 站点路径必须是绝对路径";
constexpr char kCandidateNotTs[] = "候选 API 站点必须是 .ts 文件";
constexpr char kNoTemplate[] = "无法定位 API 站点空白模板资源";
constexpr char kExportRelative[] = "模板导出路径必须是绝对路径";
constexpr char kExportNotTs[] = "模板导出目标必须是 .ts 文件";
constexpr char kExportNotFile[] = "模板导出目标不是普通文件";
constexpr char kTemplateUnavailable[] = "API 站点空白模板不可用: ";
constexpr char kMakeSitesDir[] = "无法创建用户 API 站点目录: ";
constexpr char kOpenSitesDir[] = "无法打开用户 API 站点目录: ";
constexpr char kReadDoomed[] = "无法读取待删除的用户 API 站点: ";
constexpr char kRemoveSite[] = "无法删除用户 API 站点: ";

// Looks at the last path component alone and ignores case, so "/a/Demo.TS" passes and "/a.ts/demo"
// does not.
bool IsTsPath(const fs::path& path) { return HasTsExtension(path.filename().string()); }

Json SourcesJson(const std::vector<ApiSiteSource>& list) {
  // Starts as an array so that an empty list is sent as [] and not as null.
  Json out = Json::array();
  for (const auto& s : list) out.push_back(ToJson(s));
  return out;
}

}  // namespace

// Presets are reconciled before the folder is scanned, so the reply already shows presets that
// were added, replaced or removed. A failed reconciliation ends the command without a list.
Reply list_api_site_sources(const Args&, const AppHandle& app) {
  auto root = DataBaseDir(app);
  if (!root) return Reply::Error(root.error());
  if (app.resource_dir.empty()) return Reply::Error(kNoPresetResources);
  // The initialisers follow the member order of PresetPaths: installed presets, user folder, state
  // file. All three are paths, so the compiler would accept a swap.
  PresetPaths paths{app.resource_dir / "resources" / "api-site-presets", ApiSitesDir(*root),
                    files::StateDirPath(*root) / "api-site-presets.json"};
  if (auto st = ReconcilePresets(paths, AppVersionText()); !st) return Reply::Error(st.error());
  auto list = ScanApiSiteDir(paths.sites_dir);
  if (!list) return Reply::Error(list.error());
  return Reply::Value(SourcesJson(*list));
}

// The id and the source go on as received; WriteSiteSource normalises the id and checks the size.
Reply install_api_site_source(const Args& args, const AppHandle& app) {
  auto root = DataBaseDir(app);
  if (!root) return Reply::Error(root.error());
  return Reply::From(WriteSiteSource(ApiSitesDir(*root), ipc::Read(args, kSiteId), ipc::Read(args, kSource)));
}

// Removes the source file first and the secrets second. The file can be written back from memory
// if the second step fails, whereas deleted secrets could not be restored here.
Reply delete_user_api_site(const Args& args, const AppHandle& app) {
  auto root = DataBaseDir(app);
  if (!root) return Reply::Error(root.error());
  // The normalised id serves both the file search and the secrets, so "My-Site" addresses
  // "my-site" in both places.
  auto id = NormalizeSiteId(ipc::Read(args, kSiteId));
  if (!id) return Reply::Error(id.error());
  auto file = FindUserSiteFile(ApiSitesDir(*root), *id);
  if (!file) return Reply::Error(file.error());
  // Must come before the unlink, as these bytes are the sole copy for the restore. They are taken
  // without a UTF-8 check, so a source that cannot be listed for bad encoding can still be
  // deleted.
  auto saved = ReadBytesNoFollow(*file);
  if (!saved) return Reply::Error(kReadDoomed + saved.error());
  if (::unlink(file->c_str()) != 0) return Reply::Error(kRemoveSite + base::OsErrorText(errno));
  // This stops at the first failure, so some secrets may be gone even when the source comes back.
  // Repeating the command is fine, since entries already deleted count as success.
  auto cleared = SystemSecretStore().DeleteApiSiteSecrets(*id);
  if (cleared) return Reply::Null();
  // The secrets could not all be removed: bring the source back, so that the
  // site stays listed and the user can retry.
  auto restored = WriteSiteFileAtomic(*file, *saved);
  // A successful restore still answers with an error, because the site was not deleted; the second
  // text is added when the restore failed as well.
  if (restored) return Reply::Error(cleared.error());
  return Reply::Error(cleared.error() + "；站点源码恢复失败: " + restored.error());
}

Reply read_api_site_candidate(const Args& args, const AppHandle&) {
  // A relative path would depend on the process's working directory, so it is refused before the
  // file is touched.
  fs::path path(ipc::Read(args, kPath));
  if (!path.is_absolute()) return Reply::Error(kCandidateRelative);
  if (!IsTsPath(path)) return Reply::Error(kCandidateNotTs);
  return Reply::From(ReadTypescriptFile(path));
}

// Copies the packaged blank template to a path the user picked, replacing a regular file already
// there. The target is checked before the template is read, so a bad choice is reported first.
Reply export_api_site_template(const Args& args, const AppHandle& app) {
  if (app.resource_dir.empty()) return Reply::Error(kNoTemplate);
  fs::path tmpl = app.resource_dir / "resources" / "api-site-examples" / "空白站点.ts";
  const std::string& target_text = ipc::Read(args, kTargetPath);
  fs::path target(target_text);
  if (!target.is_absolute()) return Reply::Error(kExportRelative);
  if (!IsTsPath(target)) return Reply::Error(kExportNotTs);
  struct stat st {};
  // lstat looks at a link itself and not at what it points to; the rename in WriteSiteFileAtomic
  // would replace the link. A failing lstat is not an error here, since a target that does not
  // exist yet is the normal case.
  if (::lstat(target.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode))) {
    return Reply::Error(kExportNotFile);
  }
  // The template passes the same checks as a user's file: regular, at most 1 MiB and valid UTF-8.
  auto text = ReadTypescriptFile(tmpl);
  if (!text) return Reply::Error(kTemplateUnavailable + text.error());
  if (auto written = WriteSiteFileAtomic(target, *text); !written) return Reply::Error(written.error());
  // The reply is the path text as received, not a form rebuilt from the parsed path.
  return Reply::Value(target_text);
}

Reply open_api_sites_dir(const Args&, const AppHandle& app) {
  auto root = DataBaseDir(app);
  if (!root) return Reply::Error(root.error());
  fs::path folder = ApiSitesDir(*root);
  std::error_code ec;
  // An existing folder is no error, so the command works before the first site is installed and on
  // later calls.
  fs::create_directories(folder, ec);
  if (ec) return Reply::Error(kMakeSitesDir + base::OsErrorText(ec));
  if (auto opened = platform::SystemOpener().Open(folder.string()); !opened) {
    return Reply::Error(kOpenSitesDir + opened.error());
  }
  // A path may hold bytes that are not UTF-8, which JSON text cannot carry; the opener above was
  // given the original bytes.
  return Reply::Value(base::SanitizeUtf8(folder.string()));
}

Reply api_site_online_manifest(const Args&, const AppHandle&) {
  // The settings are fetched anew for each call, here and in the download, and are not kept
  // between the two.
  return Reply::From(FetchOnlineCatalog(CurrentOnlineSettings()));
}

// Downloads and passes on the result without calling WriteSiteSource; installing is a separate
// command.
Reply api_site_download_online(const Args& args, const AppHandle&) {
  auto entry = sites::ReadOnlineSiteEntry(ipc::Read(args, kEntry));
  if (!entry) return Reply::Error(entry.error());
  return Reply::From(DownloadOnlineSite(CurrentOnlineSettings(), ipc::Read(args, kSiteId), *entry));
}

Reply get_api_site_secrets(const Args& args, const AppHandle&) {
  // The reply has the requested keys that are stored; a key without a value is missing from the
  // map and causes no error.
  return Reply::From(SystemSecretStore().GetApiSiteSecrets(ipc::Read(args, kSiteId), ipc::Read(args, kInputKeys)));
}

Reply set_api_site_secret(const Args& args, const AppHandle&) {
  return Reply::From(
      SystemSecretStore().SetApiSiteSecret(ipc::Read(args, kSiteId), ipc::Read(args, kInputKey), ipc::Read(args, kValue)));
}

Reply clear_api_site_secret(const Args& args, const AppHandle&) {
  return Reply::From(SystemSecretStore().ClearApiSiteSecret(ipc::Read(args, kSiteId), ipc::Read(args, kInputKey)));
}

Reply get_mcp_server_secrets(const Args& args, const AppHandle&) {
  return Reply::From(SystemSecretStore().GetMcpServerSecrets(ipc::Read(args, kServerId)));
}

Reply set_mcp_server_secrets(const Args& args, const AppHandle&) {
  // The given map replaces the server's whole set, so a key left out is deleted. To change one
  // value, the caller must send the others too.
  return Reply::From(SystemSecretStore().SetMcpServerSecrets(ipc::Read(args, kServerId), ipc::Read(args, kSecrets)));
}

Reply clear_mcp_server_secrets(const Args& args, const AppHandle&) {
  return Reply::From(SystemSecretStore().ClearMcpServerSecrets(ipc::Read(args, kServerId)));
}

const std::vector<ipc::CommandRow>& SiteCommandsRows() {
  // A row joins a command name, its mode, its arguments and its handler. The argument constants
  // are the ones the handlers read, so a new argument has to be added in both places. The two
  // commands that use the network are asynchronous and carry a text for a failed task. The vector
  // is built on the first call and lives until the program ends, so the returned reference stays
  // valid.
  static const std::vector<ipc::CommandRow> rows = {
      {"list_api_site_sources", ipc::Mode::kSync, {}, list_api_site_sources},
      {"install_api_site_source", ipc::Mode::kSync, {kSiteId, kSource}, install_api_site_source},
      {"delete_user_api_site", ipc::Mode::kSync, {kSiteId}, delete_user_api_site},
      {"read_api_site_candidate", ipc::Mode::kSync, {kPath}, read_api_site_candidate},
      {"export_api_site_template", ipc::Mode::kSync, {kTargetPath}, export_api_site_template},
      {"open_api_sites_dir", ipc::Mode::kSync, {}, open_api_sites_dir},
      {"api_site_online_manifest", ipc::Mode::kAsync, {}, api_site_online_manifest, "在线 API 站点目录任务异常："},
      {"api_site_download_online", ipc::Mode::kAsync, {kSiteId, kEntry}, api_site_download_online, "在线 API 站点下载任务异常："},
      {"get_api_site_secrets", ipc::Mode::kSync, {kSiteId, kInputKeys}, get_api_site_secrets},
      {"set_api_site_secret", ipc::Mode::kSync, {kSiteId, kInputKey, kValue}, set_api_site_secret},
      {"clear_api_site_secret", ipc::Mode::kSync, {kSiteId, kInputKey}, clear_api_site_secret},
      {"get_mcp_server_secrets", ipc::Mode::kSync, {kServerId}, get_mcp_server_secrets},
      {"set_mcp_server_secrets", ipc::Mode::kSync, {kServerId, kSecrets}, set_mcp_server_secrets},
      {"clear_mcp_server_secrets", ipc::Mode::kSync, {kServerId}, clear_mcp_server_secrets},
  };
  return rows;
}

}  // namespace orva::commands
