// The app:// scheme: serves the embedded page. HTML answers carry the
// content security policy (with the scripts' hashes in script-src) as a
// response header. Entries are decompressed on the task pool, so a large
// file never blocks the window's event loop.
#pragma once

#include <string>

#include "webview/embedded_assets.h"
#include "ipc/task_pool.h"
#include "webview/http_types.h"

namespace orva::webview {

class AssetServer {
 public:
  AssetServer(const AssetTable& table, std::string policy, ipc::TaskPool& pool);

  void Handle(SchemeRequest request, SchemeResponder respond);

  // The answer for one path, computed on the calling thread.
  SchemeResponse Serve(const std::string& path) const;

 private:
  const AssetTable& table_;
  std::string policy_;  // with the script hashes appended
  ipc::TaskPool& pool_;
};

}  // namespace orva::webview
