/*
 * Brings the user's site folder in line with the preset sites shipped in the package. A key
 * computed from the version and the presets is compared with the one in a state file; when they
 * differ, presets are copied in, retired ones are removed, and the new state is saved last. The
 * state's list of managed ids tells the next pass which files it may remove. One process-wide lock
 * covers the whole pass, and an exception that escapes it blocks later passes.
 */
#include "sites/presets.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "base/json_parse.h"
#include "base/os_error.h"
#include "ipc/args.h"
#include "base/json.h"
#include "packs/version.h"
#include "sites/fault_lock.h"
#include "sites/site_id.h"

#ifndef ORVA_APP_VERSION
#define ORVA_APP_VERSION "0.0.0"
#endif

namespace orva::sites {

namespace fs = std::filesystem;

namespace {

constexpr char kLockBroken[] = "API 站点 preset 对账锁已损坏";
constexpr char kPresetInfo[] = "无法读取安装包 API 站点 preset 目录信息: ";
constexpr char kPresetNotDir[] = "安装包 API 站点 preset 根路径必须是真实目录";
constexpr char kPresetScan[] = "无法读取安装包 API 站点 preset: ";
constexpr char kStateRead[] = "无法读取 API 站点 preset 状态: ";
constexpr char kStateNotFile[] = "API 站点 preset 状态路径不是普通文件";
constexpr char kStateTooLarge[] = "API 站点 preset 状态文件异常过大";
constexpr char kStateFormat[] = "API 站点 preset 状态格式无效: ";
constexpr char kStateVersion[] = "不支持的 API 站点 preset 状态版本: ";
constexpr char kStateKey[] = "API 站点 preset 包状态键无效";
constexpr char kMakeSitesDir[] = "无法创建用户 API 站点目录: ";
constexpr char kStateSerialise[] = "无法序列化 API 站点 preset 状态: ";
constexpr char kStateSave[] = "无法保存 API 站点 preset 状态: ";
constexpr uint64_t kMaxStateBytes = 65536;

// The function-local static is built once, on first use, so all callers share one lock. Only an
// escaping exception marks it unusable, not a returned error; after that, ReconcilePresets fails
// until the process restarts.
FaultLock& PresetLock() {
  static FaultLock lock;
  return lock;
}

bool IsHex64(std::string_view s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// The state file: nothing when it does not exist, else its checked content.
Result<std::optional<PresetSeedState>> ReadState(const fs::path& path) {
  // lstat does not follow links, so a symbolic link at this path is refused as not being a regular
  // file.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<PresetSeedState>{};
    return Err(kStateRead + base::OsErrorText(errno));
  }
  if (!S_ISREG(st.st_mode)) return Err(kStateNotFile);
  if (static_cast<uint64_t>(st.st_size) > kMaxStateBytes) return Err(kStateTooLarge);
  std::ifstream in(path, std::ios::binary);
  if (!in) return Err(kStateRead + base::OsErrorText(errno));
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return Err(kStateRead + base::OsErrorText(errno));
  std::string text = buf.str();
  // Checked again on the bytes actually read, since the file can grow after lstat. 65536 bytes
  // pass and 65537 do not.
  if (text.size() > kMaxStateBytes) return Err(kStateTooLarge);
  auto state = ParsePresetState(text);
  if (!state) return Err(kStateFormat + state.error());
  if (state->schemaVersion != 1) return Err(kStateVersion + std::to_string(state->schemaVersion));
  if (!IsHex64(state->packageKey)) return Err(kStateKey);
  // These ids later select files to delete, so one invalid id refuses the whole state. Storing the
  // normalised form also lets ReconcilePresets compare them with preset ids by plain equality.
  for (auto& id : state->managedIds) {
    auto norm = NormalizeSiteId(id);
    if (!norm) return norm.take_error();
    id = *norm;
  }
  return std::optional<PresetSeedState>(std::move(*state));
}

}  // namespace

std::string AppVersionText() { return ORVA_APP_VERSION; }

// The zero bytes mark where each part ends, so "ab" followed by "c" cannot give the same input as
// "a" followed by "bc". The order of `presets` counts too, and changing the leading text or the
// layout makes stored keys stop matching, which triggers a new pass.
std::string PresetPackageKey(std::string_view version, const std::vector<ApiSiteSource>& presets) {
  std::string bytes = "kestrel-api-site-presets-v1";
  bytes.push_back('\0');
  bytes.append(version);
  bytes.push_back('\0');
  for (const auto& p : presets) {
    bytes += p.id;
    bytes.push_back('\0');
    bytes += p.sourceHash;
    bytes.push_back('\0');
  }
  return Sha256Hex(bytes);
}

Result<PresetSeedState> ParsePresetState(std::string_view text) {
  // Counts the top-level members, so that a repeated field is refused.
  std::map<std::string, int> seen;
  // Top-level keys are reported at depth 1, so equal names in nested objects are not counted. The
  // finished object keeps one value per name, which is why repeats must be noticed during parsing.
  // Returning true keeps every value.
  Json::parser_callback_t count = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (depth == 1 && event == Json::parse_event_t::key) ++seen[parsed.get<std::string>()];
    return true;
  };
  auto parsed = ParseOutsideJson<Json>(text, count);
  if (!parsed.ok()) return Err(parsed.error);
  Json& doc = parsed.value;
  if (!doc.is_object()) return Err(ipc::InvalidType(doc, "struct PresetSeedState"));
  for (const char* field : {"schemaVersion", "packageKey", "managedIds"}) {
    if (seen[field] == 0) return Err(std::string("missing field `") + field + "`");
    if (seen[field] > 1) return Err(std::string("duplicate field `") + field + "`");
  }
  PresetSeedState s;
  const Json& v = doc["schemaVersion"];
  // Negative numbers and fractions such as 1.0 are not unsigned integers and are refused; the
  // upper bound keeps the cast below from cutting off bits.
  if (!v.is_number_unsigned() || v.get<uint64_t>() > 0xFFFFFFFFull) {
    return Err(ipc::InvalidType(v, "u32"));
  }
  s.schemaVersion = static_cast<uint32_t>(v.get<uint64_t>());
  const Json& key = doc["packageKey"];
  if (!key.is_string()) return Err(ipc::InvalidType(key, "a string"));
  s.packageKey = key.get<std::string>();
  const Json& ids = doc["managedIds"];
  if (!ids.is_array()) return Err(ipc::InvalidType(ids, "a sequence"));
  for (const auto& id : ids) {
    if (!id.is_string()) return Err(ipc::InvalidType(id, "a string"));
    s.managedIds.push_back(id.get<std::string>());
  }
  return s;
}

std::string WritePresetState(const PresetSeedState& state) {
  Json j = Json::object();
  j["schemaVersion"] = state.schemaVersion;
  j["packageKey"] = state.packageKey;
  j["managedIds"] = state.managedIds;
  return j.dump(2);
}

Status ReconcilePresets(const PresetPaths& paths, std::string_view version) {
  FaultLock::Guard guard(PresetLock());
  if (!guard.usable()) return Err(kLockBroken);

  struct stat st {};
  if (::lstat(paths.presets_dir.c_str(), &st) != 0) return Err(kPresetInfo + base::OsErrorText(errno));
  if (!S_ISDIR(st.st_mode)) return Err(kPresetNotDir);
  auto presets = ScanApiSiteDir(paths.presets_dir);
  if (!presets) return Err(kPresetScan + presets.error());
  std::string key = PresetPackageKey(version, *presets);

  auto state = ReadState(paths.state_file);
  if (!state) return state.take_error();
  // With an equal key nothing is touched, so a preset file that the user edited or deleted stays
  // that way until the version or the presets change.
  if (*state && (*state)->packageKey == key) return Ok();

  std::error_code ec;
  fs::create_directories(paths.sites_dir, ec);
  if (ec) return Err(kMakeSitesDir + base::OsErrorText(ec));

  for (const auto& preset : *presets) {
    // The user's file is kept only if both versions can be read and the user's is newer: with
    // preset 1.2.0, a user's 1.3.0 stays. If a file or version cannot be read, the preset is
    // written.
    if (auto preset_version = ExtractVendorVersion(preset.source)) {
      if (auto user_file = FindUserSiteFile(paths.sites_dir, preset.id)) {
        if (auto user_text = ReadTypescriptFile(*user_file)) {
          auto user_version = ExtractVendorVersion(*user_text);
          if (user_version && packs::VersionNewer(*user_version, *preset_version)) continue;
        }
      }
    }
    auto written = WriteSiteSource(paths.sites_dir, preset.id, preset.source);
    // Returning here leaves the old state in place, so the next call sees a different key and
    // repeats the pass.
    if (!written) return Err("无法安装 preset API 站点 " + preset.id + ": " + written.error());
  }

  // Without an earlier state nothing is removed. If the old list is a, b and the presets are now
  // b, c, only the file of a goes.
  if (*state) {
    for (const auto& id : (*state)->managedIds) {
      bool current = std::any_of(presets->begin(), presets->end(),
                                 [&](const ApiSiteSource& p) { return p.id == id; });
      if (current) continue;
      // A retired preset's file goes; failures are ignored so that a file the
      // user locked does not block the listing. Its secrets and settings stay.
      if (auto file = FindUserSiteFile(paths.sites_dir, id)) ::unlink(file->c_str());
    }
  }

  // Also lists presets whose newer user copy was kept, so they remain managed. schemaVersion keeps
  // the struct's default, which must be 1 for ReadState to accept the file.
  PresetSeedState next;
  next.packageKey = key;
  for (const auto& p : *presets) next.managedIds.push_back(p.id);
  std::string text;
  // Serialising throws on text that is not valid UTF-8. Catching it inside the guarded scope turns
  // it into an error and leaves the lock usable.
  try {
    text = WritePresetState(next);
  } catch (const Json::exception& e) {
    return Err(kStateSerialise + std::string(e.what()));
  }
  // Saved only after the copying and removing, because a matching key makes later calls skip that
  // work.
  if (auto saved = WriteSiteFileAtomic(paths.state_file, text); !saved) {
    return Err(kStateSave + saved.error());
  }
  return Ok();
}

}  // namespace orva::sites
