// The rows of this module's commands for the program's command table:
// list_api_site_sources, install_api_site_source, delete_user_api_site, read_api_site_candidate, export_api_site_template, open_api_sites_dir, api_site_online_manifest, api_site_download_online, get_api_site_secrets, set_api_site_secret, clear_api_site_secret, get_mcp_server_secrets, set_mcp_server_secrets, clear_mcp_server_secrets.
#pragma once

#include <vector>

#include "ipc/arg_key.h"
#include "ipc/dispatcher.h"

namespace orva::commands {

using ipc::AppHandle;
using ipc::Args;
using ipc::Reply;

const std::vector<ipc::CommandRow>& SiteCommandsRows();

}  // namespace orva::commands
