// The rows of this module's commands for the program's command table:
// resync_bundled_skills.
#pragma once

#include <vector>

#include "ipc/arg_key.h"
#include "ipc/dispatcher.h"

namespace orva::commands {

using ipc::AppHandle;
using ipc::Args;
using ipc::Reply;

const std::vector<ipc::CommandRow>& ResyncCommandRows();

}  // namespace orva::commands
