#include "ipc/records.h"

#include "ipc/args.h"

namespace orva {

Json ToJson(const CliLogPayload& r) { return Json{{"id", r.id}, {"line", r.line}}; }

Json ToJson(const CliDonePayload& r) { return Json{{"id", r.id}, {"code", r.code}}; }

Json ToJson(const TerminalRunResult& r) {
  return Json{{"code", r.code}, {"stdout", r.stdout_text}, {"stderr", r.stderr_text}};
}

Json ToJson(const CliRunResult& r) {
  return Json{{"code", r.code},
              {"stdout", r.stdout_text},
              {"stderr", r.stderr_text},
              {"exe", r.exe},
              {"args", r.args.empty() ? Json::array() : Json(r.args)}};
}

Json ToJson(const SkillRoot& r) {
  return Json{{"path", r.path}, {"source", r.source}, {"writable", r.writable},
              {"available", r.available}};
}

Json ToJson(const SkillImportPreview& r) {
  return Json{{"name", r.name}, {"replacesExisting", r.replacesExisting}};
}

Json ToJson(const TextWindow& r) {
  return Json{{"content", r.content},
              {"path", r.path},
              {"offset", r.offset},
              {"nextOffset", r.nextOffset ? Json(*r.nextOffset) : Json(nullptr)},
              {"truncated", r.nextOffset.has_value()},
              {"totalChars", r.totalChars}};
}

Json ToJson(const OnlineSiteEntry& r) {
  return Json{{"version", r.version},       {"url", r.url},     {"sha256", r.sha256},
              {"signature", r.signature},   {"notes", r.notes}, {"publishedAt", r.publishedAt}};
}

Json ToJson(const OnlineSiteCatalog& r) {
  Json sites = Json::object();
  for (const auto& [id, entry] : r.sites) sites[id] = ToJson(entry);
  return Json{{"updatedAt", r.updatedAt},
              {"sites", sites},
              {"rejected", r.rejected.empty() ? Json::array() : Json(r.rejected)}};
}

Json ToJson(const ApiSiteInstallResult& r) {
  return Json{{"id", r.id}, {"path", r.path}, {"updated", r.updated}};
}

Json ToJson(const HotUpdateManifest& r) {
  return Json{{"id", r.id},
              {"version", r.version},
              {"minAppVersion", r.minAppVersion},
              {"url", r.url},
              {"sha256", r.sha256},
              {"releasedAt", r.releasedAt ? Json(*r.releasedAt) : Json(nullptr)}};
}

Json ToJson(const McpServerCfg& r) {
  Json env = Json::object();
  for (const auto& [k, v] : r.env) env[k] = v;
  return Json{{"command", r.command},
              {"args", r.args.empty() ? Json::array() : Json(r.args)},
              {"env", env}};
}

Json ToJson(const std::map<std::string, std::string>& map) {
  Json out = Json::object();
  for (const auto& [k, v] : map) out[k] = v;
  return out;
}

namespace {

// Reads a required string member; `*error` names the field.
bool RequiredString(const Json& v, const char* key, std::string* out, std::string* error) {
  auto it = v.find(key);
  if (it == v.end()) {
    *error = std::string("missing field `") + key + "`";
    return false;
  }
  if (!it->is_string()) {
    *error = ipc::InvalidType(*it, "a string");
    return false;
  }
  *out = it->get<std::string>();
  return true;
}

bool OptionalString(const Json& v, const char* key, std::optional<std::string>* out,
                    std::string* error) {
  auto it = v.find(key);
  if (it == v.end() || it->is_null()) return true;
  if (!it->is_string()) {
    *error = ipc::InvalidType(*it, "a string");
    return false;
  }
  *out = it->get<std::string>();
  return true;
}

}  // namespace

Result<HotUpdateManifest> ReadHotUpdateManifest(const Json& v) {
  if (!v.is_object()) return Err(ipc::InvalidType(v, "struct HotUpdateManifest"));
  HotUpdateManifest m;
  std::string error;
  if (!RequiredString(v, "id", &m.id, &error) || !RequiredString(v, "version", &m.version, &error) ||
      !RequiredString(v, "minAppVersion", &m.minAppVersion, &error) ||
      !RequiredString(v, "url", &m.url, &error) || !RequiredString(v, "sha256", &m.sha256, &error) ||
      !OptionalString(v, "releasedAt", &m.releasedAt, &error)) {
    return Err(error);
  }
  return m;
}

Result<OnlineSiteEntry> ReadOnlineSiteEntry(const Json& v) {
  if (!v.is_object()) return Err(ipc::InvalidType(v, "struct OnlineSiteEntry"));
  OnlineSiteEntry e;
  std::string error;
  std::optional<std::string> notes, published;
  if (!RequiredString(v, "version", &e.version, &error) || !RequiredString(v, "url", &e.url, &error) ||
      !RequiredString(v, "sha256", &e.sha256, &error) ||
      !RequiredString(v, "signature", &e.signature, &error) ||
      !OptionalString(v, "notes", &notes, &error) ||
      !OptionalString(v, "publishedAt", &published, &error)) {
    return Err(error);
  }
  e.notes = notes.value_or("");
  e.publishedAt = published.value_or("");
  return e;
}

Result<McpServerCfg> ReadMcpServerCfg(const Json& v) {
  McpServerCfg cfg;
  const Json* command = nullptr;
  const Json* args = nullptr;
  const Json* env = nullptr;
  if (v.is_array()) {
    // [command, args, env]; the last two may be left off.
    if (v.empty()) return Err("invalid length 0, expected struct McpServerCfg with 3 elements");
    if (v.size() > 3) {
      return Err("invalid length " + std::to_string(v.size()) +
                 ", expected struct McpServerCfg with 3 elements");
    }
    command = &v[0];
    if (v.size() > 1) args = &v[1];
    if (v.size() > 2) env = &v[2];
  } else if (v.is_object()) {
    auto it = v.find("command");
    if (it == v.end()) return Err("missing field `command`");
    command = &*it;
    if (auto a = v.find("args"); a != v.end()) args = &*a;
    if (auto e = v.find("env"); e != v.end()) env = &*e;
  } else {
    return Err(ipc::InvalidType(v, "struct McpServerCfg"));
  }
  if (!command->is_string()) return Err(ipc::InvalidType(*command, "a string"));
  cfg.command = command->get<std::string>();
  if (args && !args->is_null()) {
    if (!args->is_array()) return Err(ipc::InvalidType(*args, "a sequence"));
    for (const auto& a : *args) {
      if (!a.is_string()) return Err(ipc::InvalidType(a, "a string"));
      cfg.args.push_back(a.get<std::string>());
    }
  }
  if (env && !env->is_null()) {
    if (!env->is_object()) return Err(ipc::InvalidType(*env, "a map"));
    for (const auto& [k, e] : env->items()) {
      if (!e.is_string()) return Err(ipc::InvalidType(e, "a string"));
      cfg.env[k] = e.get<std::string>();
    }
  }
  return cfg;
}

namespace {
template <class T>
Result<Json> AsJson(Result<T> r) {
  if (!r.ok()) return r.take_error();
  return ToJson(r.value());
}
}  // namespace

Result<Json> ReadHotUpdateManifestArg(const Json& v) { return AsJson(ReadHotUpdateManifest(v)); }
Result<Json> ReadOnlineSiteEntryArg(const Json& v) { return AsJson(ReadOnlineSiteEntry(v)); }
Result<Json> ReadMcpServerCfgArg(const Json& v) { return AsJson(ReadMcpServerCfg(v)); }

}  // namespace orva
