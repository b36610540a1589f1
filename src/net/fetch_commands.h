// The rows of this module's commands for the program's command table:
// gated_fetch, cancel_gated_fetch, loopback_fetch.
#pragma once

#include <vector>

#include "ipc/arg_key.h"
#include "ipc/dispatcher.h"

namespace orva::commands {

using ipc::AppHandle;
using ipc::Args;
using ipc::Reply;

const std::vector<ipc::CommandRow>& FetchCommandsRows();

}  // namespace orva::commands
