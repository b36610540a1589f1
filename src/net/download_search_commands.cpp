// Gated media download and web search.
#include "net/download_search_commands.h"
#include "net/media_download.h"
#include "net/request_registry.h"
#include "net/web_search.h"

namespace orva::commands {

// The arguments of these commands, each declared once for its row and its
// handler.
constexpr auto kUrl = ipc::keys::Text("url");
constexpr auto kProxy = ipc::keys::OptText("proxy");
constexpr auto kRequestId = ipc::keys::OptText("requestId");
constexpr auto kQuery = ipc::keys::Text("query");

Reply gated_download_data_uri(const Args& args, const AppHandle&) {
  net::DownloadInput in{ipc::Read(args, kUrl), ipc::Read(args, kProxy), ipc::Read(args, kRequestId)};
  return Reply::From(net::RunGatedDownload(in, net::RequestRegistry::Global()));
}

Reply web_search(const Args& args, const AppHandle&) {
  return Reply::From(net::RunWebSearch(ipc::Read(args, kQuery)));
}

const std::vector<ipc::CommandRow>& DownloadSearchCommandsRows() {
  static const std::vector<ipc::CommandRow> rows = {
      {"gated_download_data_uri", ipc::Mode::kAsync, {kUrl, kProxy, kRequestId}, gated_download_data_uri, "下载任务异常："},
      {"web_search", ipc::Mode::kAsync, {kQuery}, web_search, "联网搜索任务异常："},
  };
  return rows;
}

}  // namespace orva::commands
