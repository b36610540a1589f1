// MCP tool servers over stdio.
#include "ipc/handlers.h"
#include "ipc/not_implemented.h"

namespace orva::commands {

Reply mcp_list_tools(const Args&, const AppHandle&) { return ipc::NotImplemented("mcp_list_tools"); }
Reply mcp_call_tool(const Args&, const AppHandle&) { return ipc::NotImplemented("mcp_call_tool"); }

}  // namespace orva::commands
