// The rows of this module's commands for the program's command table:
// fs_read_absolute_text, fs_read_absolute_data_uri, fs_write_data_uri_atomic, fs_copy_absolute_atomic.
#pragma once

#include <vector>

#include "ipc/arg_key.h"
#include "ipc/dispatcher.h"

namespace orva::commands {

using ipc::AppHandle;
using ipc::Args;
using ipc::Reply;

const std::vector<ipc::CommandRow>& FsAbsoluteCommandsRows();

}  // namespace orva::commands
