// Gated media download and web search.
#include "ipc/handlers.h"
#include "ipc/not_implemented.h"

namespace orva::commands {

Reply gated_download_data_uri(const Args&, const AppHandle&) { return ipc::NotImplemented("gated_download_data_uri"); }
Reply web_search(const Args&, const AppHandle&) { return ipc::NotImplemented("web_search"); }

}  // namespace orva::commands
