// The rows of this module's commands for the program's command table:
// mcp_list_tools, mcp_call_tool.
#pragma once

#include <vector>

#include "ipc/arg_key.h"
#include "ipc/dispatcher.h"

namespace orva::commands {

using ipc::AppHandle;
using ipc::Args;
using ipc::Reply;

const std::vector<ipc::CommandRow>& McpCommandsRows();

}  // namespace orva::commands
