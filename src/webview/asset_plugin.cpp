#include "webview/asset_plugin.h"

#include <webkit2/webkit2.h>

#include "base/text.h"
#include "base/utf8.h"
#include "webview/app.h"
#include "webview/bridge.h"
#include "webview/main_thread.h"

namespace orva::webview {
namespace {

// An HTML page is answered as one, so that a frame shows it (as a document
// under kFramedFilePolicy); the media server keeps serving it as bytes.
bool IsHtmlFile(const std::string& uri_path) {
  auto path = capability::AssetPathFromUri(uri_path);
  if (!path) return false;
  std::string ext = base::LowerAscii(path->extension().string());
  return ext == ".html" || ext == ".htm";
}

// UTF-8 when the bytes are; otherwise the page's own <meta charset> decides.
std::string HtmlType(const std::vector<uint8_t>& body) {
  std::string_view bytes(reinterpret_cast<const char*>(body.data()), body.size());
  return base::IsValidUtf8(bytes) ? "text/html; charset=utf-8" : "text/html";
}

}  // namespace

AssetPlugin::AssetPlugin(App& app, std::shared_ptr<capability::AssetScope> scope, ipc::TaskPool& pool)
    : app_(app), scope_(std::move(scope)), pool_(pool), media_(scope_, pool) {}

std::vector<capability::PluginRow> AssetPlugin::Rows() {
  // A path that is not a text reads as empty and is refused.
  auto path_of = [](const Json& args) {
    return args.contains("path") && args["path"].is_string() ? args["path"].get<std::string>() : std::string();
  };
  return {
      {"media_address", {}, [this, path_of](capability::PluginCall call) {
         std::string path = path_of(call.raw);
         // The server checks the scope at each request; here only the form.
         if (path.empty() || path.front() != '/') {
           call.respond(ipc::Reply::Error("media address refused: " + path));
         } else if (OnMainThread()) {
           call.respond(MediaAddress(path));
         } else {
           PostToMainThread([this, path, done = std::move(call.respond)] { done(MediaAddress(path)); });
         }
       }},
      {"allow_directory", {}, [this, path_of](capability::PluginCall call) {
         std::string path = path_of(call.raw);
         if (!scope_->AllowRoot(path)) {
           call.respond(ipc::Reply::Error("asset folder refused: " + path));
         } else {
           call.respond(ipc::Reply::Null());
         }
       }},
  };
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
    r.content_type = a.status < 300 && IsHtmlFile(request.path) ? HtmlType(a.body) : a.content_type;
    r.headers = std::move(a.headers);
    r.headers.emplace_back("Access-Control-Allow-Origin", kPageOrigin);
    r.headers.emplace_back("Access-Control-Expose-Headers", "Content-Range, Accept-Ranges, Content-Length");
    r.headers.emplace_back("Content-Security-Policy", kFramedFilePolicy);
    r.body = std::move(a.body);
    respond(std::move(r));
  });
}

}  // namespace orva::webview
