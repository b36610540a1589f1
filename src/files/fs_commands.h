// The rows of this module's commands for the program's command table:
// fs_read_text, fs_read_bytes, fs_read_bytes_raw, fs_write_text, fs_write_bytes, fs_write_text_atomic, fs_write_bytes_atomic, fs_append, fs_delete, fs_ensure_dir, fs_exists, fs_is_file, fs_list_dir, fs_rename, is_reserved_skill_name.
#pragma once

#include <vector>

#include "ipc/arg_key.h"
#include "ipc/dispatcher.h"

namespace orva::commands {

using ipc::AppHandle;
using ipc::Args;
using ipc::Reply;

const std::vector<ipc::CommandRow>& FsCommandsRows();

}  // namespace orva::commands
