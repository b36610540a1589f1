// The rows of this module's commands for the program's command table:
// skills_dir, skill_roots, preview_skill_import, import_skill_path, import_skill_dir.
#pragma once

#include <vector>

#include "ipc/arg_key.h"
#include "ipc/dispatcher.h"

namespace orva::commands {

using ipc::AppHandle;
using ipc::Args;
using ipc::Reply;

const std::vector<ipc::CommandRow>& SkillCommandsRows();

}  // namespace orva::commands
