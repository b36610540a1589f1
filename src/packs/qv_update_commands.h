// The rows of this module's commands for the program's command table:
// qv_check_update, qv_install_update.
#pragma once

#include <vector>

#include "ipc/arg_key.h"
#include "ipc/dispatcher.h"

namespace orva::commands {

using ipc::AppHandle;
using ipc::Args;
using ipc::Reply;

const std::vector<ipc::CommandRow>& QvUpdateCommandsRows();

}  // namespace orva::commands
