/*
 * Answers page requests from the embedded table: Handle queues the path on the task pool, where
 * Serve decodes it, looks it up, decompresses the entry and hands the answer, good or bad, to the
 * responder.
 */
#include "webview/asset_server.h"

#include <cstdio>

namespace orva::webview {

AssetServer::AssetServer(const AssetTable& table, std::string policy, ipc::TaskPool& pool)
    : table_(table), policy_(PolicyWithScriptHashes(policy, table)), pool_(pool) {}

SchemeResponse AssetServer::Serve(const std::string& raw_path) const {
  std::string path = PercentDecode(raw_path);
  if (path.empty()) path = "/";
  bool fell_back = false;
  const AssetEntry* entry = FindAsset(table_, path, &fell_back);
  SchemeResponse r;
  if (entry == nullptr) {
    r.status = 404;
    r.content_type = "text/plain; charset=utf-8";
    static const char kMissing[] = "The page is not built into this program.";
    r.body.assign(kMissing, kMissing + sizeof(kMissing) - 1);
    return r;
  }
  if (fell_back) std::fprintf(stderr, "Asset `%s` not found; fallback to index.html\n", path.c_str());
  auto bytes = DecompressAsset(table_, *entry);
  if (!bytes.ok()) {
    r.status = 500;
    r.content_type = "text/plain; charset=utf-8";
    r.body.assign(bytes.error().begin(), bytes.error().end());
    return r;
  }
  r.content_type = MediaTypeFor(entry->path);
  r.body = std::move(*bytes);
  // This is a prefix test, so "text/html; charset=utf-8" also gets the policy, while scripts and
  // pictures go without it.
  if (r.content_type.rfind("text/html", 0) == 0) {
    r.headers.emplace_back("Content-Security-Policy", policy_);
  }
  r.headers.emplace_back("Cache-Control", "no-cache");
  return r;
}

void AssetServer::Handle(SchemeRequest request, SchemeResponder respond) {
  // The task holds a bare `this`, so the server must outlive the tasks it has queued.
  pool_.Submit([this, path = std::move(request.path), respond = std::move(respond)]() {
    respond(Serve(path));
  });
}

}  // namespace orva::webview
