// The MCP commands' server record, an argument of every call: the command,
// its arguments and its environment.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace orva::mcp {

struct McpServerCfg {
  std::string command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
};

Json ToJson(const McpServerCfg& r);

// The record from an object or a [command, args, env] array (the last two
// may be left off), or the JSON reader's description of the problem.
Result<McpServerCfg> ReadMcpServerCfg(const Json& v);
// The same reader in the form a record argument takes.
Result<Json> ReadMcpServerCfgArg(const Json& v);

}  // namespace orva::mcp
