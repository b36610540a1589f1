// The rows of this module's commands for the program's command table:
// archive_default_root, ws_default_root, ws_draft_root, ws_scan_projects, ws_scan_archive_orphans, ws_rename_work, ws_import_orphan, open_path, reveal_artifact.
#pragma once

#include <vector>

#include "ipc/arg_key.h"
#include "ipc/dispatcher.h"

namespace orva::commands {

using ipc::AppHandle;
using ipc::Args;
using ipc::Reply;

const std::vector<ipc::CommandRow>& WorksCommandsRows();

}  // namespace orva::commands
