/*
 * Passes WebKit's requests for a custom scheme to a handler and turns its answers into WebKit
 * responses. ReadRequest copies the request, body included, into plain data before the handler
 * runs, so the handler is given no WebKit objects. The handler may answer at once or later from
 * another thread; Finish runs on the main thread, and a reference taken on arrival keeps the
 * request alive until then.
 */
#include "webview/scheme.h"

#include <webkit2/webkit2.h>

#include <memory>
#include <string_view>

#include "webview/main_thread.h"

namespace orva::webview {
namespace {

SchemeRequest ReadRequest(WebKitURISchemeRequest* request) {
  SchemeRequest out;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  out.method = method ? method : "GET";
  const char* path = webkit_uri_scheme_request_get_path(request);
  out.path = path ? path : "/";
  if (const char* uri = webkit_uri_scheme_request_get_uri(request)) {
    std::string_view whole(uri);
    // The fragment is cut first so that none of it lands in the query: a?x=1#b gives x=1, and
    // a#b?c gives an empty query.
    if (size_t hash = whole.find('#'); hash != std::string_view::npos) whole = whole.substr(0, hash);
    if (size_t mark = whole.find('?'); mark != std::string_view::npos) out.query = std::string(whole.substr(mark + 1));
  }
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer data) {
          static_cast<HeaderList*>(data)->emplace_back(name, value);
        },
        &out.headers);
  }
  if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
    char buf[65536];
    gssize n;
    while ((n = g_input_stream_read(body, buf, sizeof(buf), nullptr, nullptr)) > 0) {
      out.body.insert(out.body.end(), buf, buf + n);
    }
    // The getter hands over a reference, released here.
    g_object_unref(body);
  }
  return out;
}

void Finish(WebKitURISchemeRequest* request, SchemeResponse response) {
  // The body's bytes move into the stream without a copy.
  auto* owned = new std::vector<uint8_t>(std::move(response.body));
  // The vector lives on the heap because WebKit may read the stream after Finish returns; the last
  // release of the bytes deletes it.
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::vector<uint8_t>*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(r, static_cast<guint>(response.status), nullptr);
  if (!response.content_type.empty()) {
    webkit_uri_scheme_response_set_content_type(r, response.content_type.c_str());
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The header list replaces the response's headers, the type included.
  if (!response.content_type.empty()) {
    soup_message_headers_append(headers, "Content-Type", response.content_type.c_str());
  }
  for (const auto& [name, value] : response.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(r, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, r);
  // Request and response hold their own references by now, so these drop only the local ones.
  g_object_unref(r);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void ConnectScheme(WebKitWebContext* context, const std::string& scheme, SchemeHandler handler) {
  // Freed by the destroy function given below, when WebKit drops the registration.
  auto* boxed = new SchemeHandler(std::move(handler));
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(),
      [](WebKitURISchemeRequest* request, gpointer data) {
        auto& handle = *static_cast<SchemeHandler*>(data);
        // The handler may keep the callback past the return of this function, so the request needs
        // a reference of its own.
        g_object_ref(request);
        // Released when answered; an answer given twice is ignored.
        auto shared = std::shared_ptr<WebKitURISchemeRequest>(request, [](WebKitURISchemeRequest* r) { g_object_unref(r); });
        handle(ReadRequest(request), [shared](SchemeResponse response) mutable {
          if (!shared) return;
          if (OnMainThread()) {
            Finish(shared.get(), std::move(response));
            shared.reset();
            return;
          }
          // The posted closure has its own copy of the pointer, so the reset below cannot release
          // the request before Finish has used it.
          PostToMainThread([shared, response = std::move(response)]() mutable {
            Finish(shared.get(), std::move(response));
          });
          shared.reset();
        });
      },
      boxed, [](gpointer data) { delete static_cast<SchemeHandler*>(data); });
}

}  // namespace orva::webview
