// API-site sources, online catalogue and secrets.
#include "ipc/handlers.h"
#include "ipc/not_implemented.h"

namespace orva::commands {

Reply list_api_site_sources(const Args&, const AppHandle&) { return ipc::NotImplemented("list_api_site_sources"); }
Reply install_api_site_source(const Args&, const AppHandle&) { return ipc::NotImplemented("install_api_site_source"); }
Reply delete_user_api_site(const Args&, const AppHandle&) { return ipc::NotImplemented("delete_user_api_site"); }
Reply read_api_site_candidate(const Args&, const AppHandle&) { return ipc::NotImplemented("read_api_site_candidate"); }
Reply export_api_site_template(const Args&, const AppHandle&) { return ipc::NotImplemented("export_api_site_template"); }
Reply open_api_sites_dir(const Args&, const AppHandle&) { return ipc::NotImplemented("open_api_sites_dir"); }
Reply api_site_online_manifest(const Args&, const AppHandle&) { return ipc::NotImplemented("api_site_online_manifest"); }
Reply api_site_download_online(const Args&, const AppHandle&) { return ipc::NotImplemented("api_site_download_online"); }
Reply get_api_site_secrets(const Args&, const AppHandle&) { return ipc::NotImplemented("get_api_site_secrets"); }
Reply set_api_site_secret(const Args&, const AppHandle&) { return ipc::NotImplemented("set_api_site_secret"); }
Reply clear_api_site_secret(const Args&, const AppHandle&) { return ipc::NotImplemented("clear_api_site_secret"); }
Reply get_mcp_server_secrets(const Args&, const AppHandle&) { return ipc::NotImplemented("get_mcp_server_secrets"); }
Reply set_mcp_server_secrets(const Args&, const AppHandle&) { return ipc::NotImplemented("set_mcp_server_secrets"); }
Reply clear_mcp_server_secrets(const Args&, const AppHandle&) { return ipc::NotImplemented("clear_mcp_server_secrets"); }

}  // namespace orva::commands
