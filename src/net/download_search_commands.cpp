// Gated media download and web search.
#include "ipc/handlers.h"
#include "net/media_download.h"
#include "net/request_registry.h"
#include "net/web_search.h"

namespace orva::commands {

Reply gated_download_data_uri(const Args& args, const AppHandle&) {
  net::DownloadInput in{args.text("url"), args.opt_text("proxy"), args.opt_text("requestId")};
  return Reply::From(net::RunGatedDownload(in, net::RequestRegistry::Global()));
}

Reply web_search(const Args& args, const AppHandle&) {
  return Reply::From(net::RunWebSearch(args.text("query")));
}

}  // namespace orva::commands
