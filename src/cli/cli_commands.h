// The rows of this module's commands for the program's command table:
// run_dreamina, dreamina_cancel, dreamina_resolve, dreamina_local_version, dreamina_uninstall, dreamina_stage_ref, dreamina_ensure_artifact_dir, dreamina_read_artifact_base64, run_libtv, libtv_resolve, libtv_cancel, run_terminal, run_terminal_stream, probe_command, git_bash_path, winget_path.
#pragma once

#include <vector>

#include "ipc/arg_key.h"
#include "ipc/dispatcher.h"

namespace orva::commands {

using ipc::AppHandle;
using ipc::Args;
using ipc::Reply;

const std::vector<ipc::CommandRow>& CliCommandsRows();

}  // namespace orva::commands
