// MCP tool servers over stdio.
#include "ipc/handlers.h"
#include "ipc/records.h"
#include "mcp/mcp_client.h"

namespace orva::commands {
namespace {

// The dispatcher has already checked the record; reading it again only
// turns its JSON into the struct.
Result<McpServerCfg> ServerOf(const Args& args) { return ReadMcpServerCfg(args.json("server")); }

}  // namespace

Reply mcp_list_tools(const Args& args, const AppHandle&) {
  auto server = ServerOf(args);
  if (!server.ok()) return Reply::Error(server.error());
  return Reply::From(mcp::McpListTools(*server));
}

Reply mcp_call_tool(const Args& args, const AppHandle&) {
  auto server = ServerOf(args);
  if (!server.ok()) return Reply::Error(server.error());
  return Reply::From(mcp::McpCallTool(*server, args.text("tool"), args.json("args")));
}

}  // namespace orva::commands
