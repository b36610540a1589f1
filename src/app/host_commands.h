// The rows of this module's commands for the program's command table:
// open_url, config_dir, state_dir, style_refs_root.
#pragma once

#include <vector>

#include "ipc/arg_key.h"
#include "ipc/dispatcher.h"

namespace orva::commands {

using ipc::AppHandle;
using ipc::Args;
using ipc::Reply;

const std::vector<ipc::CommandRow>& HostCommandsRows();

}  // namespace orva::commands
