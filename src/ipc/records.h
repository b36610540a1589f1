// Records that cross the command boundary, with their JSON writers (members
// in declared order, absent values as null, maps in key order) and the
// readers of the records that arrive as arguments.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace orva {

struct CliLogPayload {
  std::string id;
  std::string line;
};

struct CliDonePayload {
  std::string id;
  int32_t code = 0;
};

struct TerminalRunResult {
  int32_t code = 0;
  std::string stdout_text;
  std::string stderr_text;
};

struct CliRunResult {
  int32_t code = 0;
  std::string stdout_text;
  std::string stderr_text;
  std::string exe;
  std::vector<std::string> args;
};

struct SkillRoot {
  std::string path;
  std::string source;  // "app", "agent", "agents" or "codex"
  bool writable = false;
  bool available = false;
};

struct SkillImportPreview {
  std::string name;
  bool replacesExisting = false;
};

struct TextWindow {
  std::string content;
  std::string path;
  uint64_t offset = 0;
  std::optional<uint64_t> nextOffset;  // truncated == nextOffset.has_value()
  uint64_t totalChars = 0;
};

struct OnlineSiteEntry {
  std::string version;
  std::string url;
  std::string sha256;
  std::string signature;
  std::string notes;        // empty when absent
  std::string publishedAt;  // empty when absent
};

struct OnlineSiteCatalog {
  std::string updatedAt;
  std::map<std::string, OnlineSiteEntry> sites;  // ascending byte order of ids
  std::vector<std::string> rejected;
};

struct ApiSiteInstallResult {
  std::string id;
  std::string path;
  bool updated = false;
};

struct HotUpdateManifest {
  std::string id;
  std::string version;
  std::string minAppVersion;
  std::string url;
  std::string sha256;
  std::optional<std::string> releasedAt;
};

struct McpServerCfg {
  std::string command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
};

Json ToJson(const CliLogPayload& r);
Json ToJson(const CliDonePayload& r);
Json ToJson(const TerminalRunResult& r);
Json ToJson(const CliRunResult& r);
Json ToJson(const SkillRoot& r);
Json ToJson(const SkillImportPreview& r);
Json ToJson(const TextWindow& r);
Json ToJson(const OnlineSiteEntry& r);
Json ToJson(const OnlineSiteCatalog& r);
Json ToJson(const ApiSiteInstallResult& r);
Json ToJson(const HotUpdateManifest& r);
Json ToJson(const McpServerCfg& r);

// A list of records as a JSON array.
template <class T>
Json ToJson(const std::vector<T>& list) {
  Json out = Json::array();
  for (const auto& r : list) out.push_back(ToJson(r));
  return out;
}

// A text map as a JSON object in ascending key order.
Json ToJson(const std::map<std::string, std::string>& map);

// Readers: the record, or the JSON reader's description of the problem.
Result<HotUpdateManifest> ReadHotUpdateManifest(const Json& v);
Result<OnlineSiteEntry> ReadOnlineSiteEntry(const Json& v);
Result<McpServerCfg> ReadMcpServerCfg(const Json& v);

// The same readers in the form the command table takes (the record back as
// JSON, normalised); the handler reads it again with the typed reader.
Result<Json> ReadHotUpdateManifestArg(const Json& v);
Result<Json> ReadOnlineSiteEntryArg(const Json& v);
Result<Json> ReadMcpServerCfgArg(const Json& v);

}  // namespace orva
