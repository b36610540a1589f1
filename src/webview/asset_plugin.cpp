#include "webview/asset_plugin.h"

#include <webkit2/webkit2.h>

#include "webview/app.h"
#include "webview/bridge.h"
#include "webview/main_thread.h"

namespace orva::webview {

AssetPlugin::AssetPlugin(App& app, std::shared_ptr<capability::AssetScope> scope, ipc::TaskPool& pool)
    : app_(app), scope_(std::move(scope)), pool_(pool), media_(scope_, pool) {}

bool AssetPlugin::Handle(std::string_view command, const Json& args, const capability::Respond& done) {
  if (command != "allow_directory" && command != "media_address") return false;
  std::string path = args.contains("path") && args["path"].is_string() ? args["path"].get<std::string>() : "";
  if (command == "media_address") {
    // The server checks the scope at each request; here only the form.
    if (path.empty() || path.front() != '/') {
      done(ipc::Reply::Error("media address refused: " + path));
    } else if (OnMainThread()) {
      done(MediaAddress(path));
    } else {
      PostToMainThread([this, path, done] { done(MediaAddress(path)); });
    }
    return true;
  }
  if (!scope_->AllowRoot(path)) {
    done(ipc::Reply::Error("asset folder refused: " + path));
  } else {
    done(ipc::Reply::Null());
  }
  return true;
}

Status AssetPlugin::StartMedia() {
  if (media_.running()) return Ok();
  if (Status s = media_.Start(); !s.ok()) return s;
  if (WebKitWebContext* context = app_.web_context()) {
    webkit_web_context_allow_tls_certificate_for_host(context, media_.certificate(), "127.0.0.1");
  }
  return Ok();
}

ipc::Reply AssetPlugin::MediaAddress(const std::string& path) {
  if (Status s = StartMedia(); !s.ok()) return ipc::Reply::Error(s.error());
  return ipc::Reply::Value(media_.AddressOf(path));
}

void AssetPlugin::Serve(SchemeRequest request, SchemeResponder respond) {
  pool_.Submit([scope = scope_, request = std::move(request), respond = std::move(respond)] {
    capability::AssetAnswer a = capability::ServeAsset(*scope, request.method, request.path, request.Header("Range"));
    SchemeResponse r;
    r.status = a.status;
    r.content_type = a.content_type;
    r.headers = std::move(a.headers);
    r.headers.emplace_back("Access-Control-Allow-Origin", kPageOrigin);
    r.headers.emplace_back("Access-Control-Expose-Headers", "Content-Range, Accept-Ranges, Content-Length");
    r.body = std::move(a.body);
    respond(std::move(r));
  });
}

}  // namespace orva::webview

namespace orva::webview {

std::vector<capability::PluginRow> AssetPlugin::Rows() {
  std::vector<capability::PluginRow> rows;
  for (const char* command : {"allow_directory", "media_address"}) {
    rows.push_back({command, {}, [this, command](capability::PluginCall call) { Handle(command, call.raw, call.respond); }});
  }
  return rows;
}

}  // namespace orva::webview
