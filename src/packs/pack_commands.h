// The rows of this module's commands for the program's command table:
// qv_manifest, qv_list_dir, qv_read_file, qv_exists, qv_reload, velmor_manifest, velmor_list_dir, velmor_read_file, velmor_exists.
#pragma once

#include <vector>

#include "ipc/arg_key.h"
#include "ipc/dispatcher.h"

namespace orva::commands {

using ipc::AppHandle;
using ipc::Args;
using ipc::Reply;

const std::vector<ipc::CommandRow>& PackCommandsRows();

}  // namespace orva::commands
