// The rows of this module's commands for the program's command table:
// gated_download_data_uri, web_search.
#pragma once

#include <vector>

#include "ipc/arg_key.h"
#include "ipc/dispatcher.h"

namespace orva::commands {

using ipc::AppHandle;
using ipc::Args;
using ipc::Reply;

const std::vector<ipc::CommandRow>& DownloadSearchCommandsRows();

}  // namespace orva::commands
