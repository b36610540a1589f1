/*
 * Converts the MCP server record between its struct and JSON. The reader accepts two shapes,
 * reduces both to three pointers into the input, and then runs one set of type checks on them, so
 * an array and an object obey the same rules. The first problem found ends the read with an error.
 */
#include "mcp/mcp_records.h"

#include "ipc/args.h"
#include "ipc/records.h"

namespace orva::mcp {

Json ToJson(const McpServerCfg& r) {
  // Begins as an object so that an empty environment is written as {} and not as null.
  Json env = Json::object();
  for (const auto& [k, v] : r.env) env[k] = v;
  return Json{{"command", r.command},
              {"args", r.args.empty() ? Json::array() : Json(r.args)},
              {"env", env}};
}

Result<McpServerCfg> ReadMcpServerCfg(const Json& v) {
  McpServerCfg cfg;
  const Json* command = nullptr;
  const Json* args = nullptr;
  const Json* env = nullptr;
  if (v.is_array()) {
    // [command, args, env]; the last two may be left off.
    if (v.empty()) return Err("invalid length 0, expected struct McpServerCfg with 3 elements");
    // A fourth element is refused, not ignored: ["x", [], {}, 1] answers "invalid length 4".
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
    // Optional, unlike the command: a missing key leaves the pointer null. Other keys are ignored.
    if (auto a = v.find("args"); a != v.end()) args = &*a;
    if (auto e = v.find("env"); e != v.end()) env = &*e;
  } else {
    return Err(ipc::InvalidType(v, "struct McpServerCfg"));
  }
  if (!command->is_string()) return Err(ipc::InvalidType(*command, "a string"));
  cfg.command = command->get<std::string>();
  // Absent and null both leave the list empty; a null command, by contrast, fails the string check
  // above.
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

Result<Json> ReadMcpServerCfgArg(const Json& v) { return ipc::RecordAsJson(ReadMcpServerCfg(v)); }

}  // namespace orva::mcp
