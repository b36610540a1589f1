// MCP tool servers over stdio.
#include "mcp/mcp_commands.h"
#include "mcp/mcp_records.h"
#include "mcp/mcp_client.h"

namespace orva::commands {

// The arguments of these commands, each declared once for its row and its
// handler.
constexpr auto kServer = ipc::keys::Record("server", mcp::ReadMcpServerCfgArg);
constexpr auto kTool = ipc::keys::Text("tool");
constexpr auto kArgs = ipc::keys::AnyJson("args");

namespace {

// The dispatcher has already checked the record; reading it again only
// turns its JSON into the struct.
Result<mcp::McpServerCfg> ServerOf(const Args& args) { return mcp::ReadMcpServerCfg(ipc::Read(args, kServer)); }

}  // namespace

Reply mcp_list_tools(const Args& args, const AppHandle&) {
  auto server = ServerOf(args);
  if (!server.ok()) return Reply::Error(server.error());
  return Reply::From(mcp::McpListTools(*server));
}

Reply mcp_call_tool(const Args& args, const AppHandle&) {
  auto server = ServerOf(args);
  if (!server.ok()) return Reply::Error(server.error());
  return Reply::From(mcp::McpCallTool(*server, ipc::Read(args, kTool), ipc::Read(args, kArgs)));
}

const std::vector<ipc::CommandRow>& McpCommandsRows() {
  static const std::vector<ipc::CommandRow> rows = {
      {"mcp_list_tools", ipc::Mode::kAsync, {kServer}, mcp_list_tools, "MCP 调用任务异常："},
      {"mcp_call_tool", ipc::Mode::kAsync, {kServer, kTool, kArgs}, mcp_call_tool, "MCP 调用任务异常："},
  };
  return rows;
}

}  // namespace orva::commands
