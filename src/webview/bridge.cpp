/*
 * Takes a page request through origin, method and key checks, turns it into an ipc::Request and
 * routes it to a plug-in or the dispatcher. The answer comes back through a callback that may run
 * later and on another thread, so it carries copies of what it needs. A raw answer that is large
 * enough is first offered to the function set by SetRawOffer, on the UI thread, and is sent in
 * full when that function declines.
 */
#include "webview/bridge.h"

#include "capability/access_table.h"

#include <sys/random.h>

#include <cstdio>
#include <string_view>

#include "ipc/args.h"
#include "base/json_parse.h"
#include "webview/main_thread.h"

namespace orva::webview {
namespace {

// Without the allowed origin the page's fetch could not read the answer. The two 403 refusals skip
// this step, so a refused caller gets no such header.
SchemeResponse WithCors(SchemeResponse r) {
  r.headers.emplace_back("Access-Control-Allow-Origin", kPageOrigin);
  r.headers.emplace_back("Cache-Control", "no-store");
  return r;
}

SchemeResponse ErrorResponse(int status, const std::string& text) {
  SchemeResponse r;
  r.status = status;
  r.content_type = "application/json";
  // The replace handler turns invalid UTF-8 in an error text into replacement characters, where
  // the default handler would throw.
  std::string body = Json(text).dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
  r.body.assign(body.begin(), body.end());
  return r;
}

// The bytes of a raw answer move into the response.
SchemeResponse FromReply(ipc::Reply& reply) {
  if (reply.kind() == ipc::Reply::Kind::kRaw) {
    SchemeResponse r;
    r.content_type = "application/octet-stream";
    r.body = std::move(reply.bytes());
    return r;
  }
  auto encoded = reply.Encode();
  if (!encoded.ok) return ErrorResponse(400, encoded.text);
  SchemeResponse r;
  r.content_type = "application/json";
  r.body.assign(encoded.text.begin(), encoded.text.end());
  return r;
}

// JSON arguments come as text/plain: a CORS "simple" request, which spares
// every call a preflight round trip. Anything else is a bytes payload.
bool IsJson(const std::string& content_type) {
  return content_type.rfind("application/json", 0) == 0 || content_type.rfind("text/plain", 0) == 0;
}

// The value of `name` in a query ("a=1&k=abc"), or empty.
std::string_view QueryValue(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    // The "=" must follow the name directly: looking for "k" passes over "key=1" and finds "abc"
    // in "a=1&k=abc". The result points into the query's own storage.
    if (part.size() > name.size() && part.substr(0, name.size()) == name && part[name.size()] == '=') {
      return part.substr(name.size() + 1);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

// Compares without stopping at the first difference: the time of a refusal
// says nothing about how much of a guessed key was right.
bool SameKey(std::string_view given, std::string_view key) {
  // An empty key matches nothing, so a bridge built with one refuses its POST calls.
  if (key.empty() || given.size() != key.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < key.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ key[i]);
  return diff == 0;
}

}  // namespace

std::string NewBridgeKey() {
  unsigned char bytes[16];
  size_t got = 0;
  // getrandom may be interrupted or return fewer bytes than asked, so the loop goes on until all
  // 16 are filled.
  while (got < sizeof(bytes)) {
    ssize_t n = getrandom(bytes + got, sizeof(bytes) - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  std::string out;
  char hex[3];
  for (unsigned char b : bytes) {
    std::snprintf(hex, sizeof(hex), "%02x", b);
    out += hex;
  }
  return out;
}

std::string BridgeKeyScript(const std::string& key) {
  // The key goes into the script unescaped, so it must hold no quote or backslash; the hex digits
  // of NewBridgeKey meet this.
  return "if (location.protocol === 'app:' && location.host === 'localhost') Object.defineProperty(window, "
         "'__orvaBridgeKey', { value: '" + key + "', configurable: true });";
}

Bridge::Bridge(ipc::Dispatcher& dispatcher, std::shared_ptr<ipc::EventSink> page, std::string key)
    : dispatcher_(dispatcher), page_(std::move(page)), key_(std::move(key)) {}

bool Bridge::AddPlugin(const std::string& name, PluginHandler handler) {
  return plugins_.emplace(name, std::move(handler)).second;
}

bool Bridge::Route(ipc::Request request) {
  // `name` points into request.command and must not be used once the request has been moved.
  std::string_view name = request.command;
  if (name.rfind("plugin:", 0) == 0) {
    auto key = capability::ParsePluginKey(name);
    if (!key) return false;
    auto it = plugins_.find(key->plugin);
    if (it == plugins_.end()) return false;
    return it->second(std::move(request));
  }
  return dispatcher_.DispatchCommand(std::move(request));
}

void Bridge::SetRawOffer(RawOffer offer, size_t min_bytes) {
  // Calls under way share the function they started with, so setting another one here does not
  // pull it from under them.
  raw_offer_ = offer ? std::make_shared<const RawOffer>(std::move(offer)) : nullptr;
  raw_offer_min_ = min_bytes;
}

void Bridge::Handle(SchemeRequest request, SchemeResponder respond) {
  // The origin check comes first: nothing of a refused request is read.
  if (request.Header("Origin") != kPageOrigin) {
    respond(ErrorResponse(403, kRefusedOriginText));
    return;
  }
  // A preflight is answered before the key check, as it runs no command; the POST that follows is
  // still checked.
  if (request.method == "OPTIONS") {
    SchemeResponse r;
    r.status = 204;
    r.headers.emplace_back("Access-Control-Allow-Methods", "POST");
    r.headers.emplace_back("Access-Control-Allow-Headers", "Content-Type");
    r.headers.emplace_back("Access-Control-Max-Age", "600");
    respond(WithCors(std::move(r)));
    return;
  }
  if (request.method != "POST") {
    respond(WithCors(ErrorResponse(405, "IPC requests must use POST")));
    return;
  }
  // The page's own document holds the key; a frame or worker of the same
  // origin does not, and nothing of its request is read.
  if (!SameKey(QueryValue(request.query, "k"), key_)) {
    respond(ErrorResponse(403, kRefusedOriginText));
    return;
  }

  ipc::Request call;
  std::string_view path = request.path;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  call.command = PercentDecode(path);
  if (IsJson(request.Header("Content-Type"))) {
    if (!request.body.empty()) {
      std::string_view body(reinterpret_cast<const char*>(request.body.data()), request.body.size());
      ParsedJson<Json> args = ParseOutsideJson(body);
      if (args.fault == JsonFault::kTooDeep) {
        ipc::Reply refused = ipc::Reply::Error(ipc::ArgError(call.command, args.keys[0], kTooDeepDetail));
        respond(WithCors(FromReply(refused)));
        return;
      }
      if (!args.ok()) {
        respond(WithCors(ErrorResponse(400, "IPC request body is not valid JSON")));
        return;
      }
      // A body of "null" leaves the payload as it was, just as an empty body does.
      if (!args.value.is_null()) call.payload.object = std::move(args.value);
    }
  } else {
    call.payload.is_bytes = true;
    call.payload.bytes = std::move(request.body);
  }
  call.sink = page_;
  // The callback copies the responder, the offer and the limit and never touches the bridge, so it
  // does not depend on the thread it runs on.
  call.respond = [respond, offer = raw_offer_, min = raw_offer_min_](ipc::Reply reply) {
    if (!offer || reply.kind() != ipc::Reply::Kind::kRaw || reply.bytes().size() < min) {
      respond(WithCors(FromReply(reply)));
      return;
    }
    // The shared holder keeps the bytes alive until the posted task runs, and lets the same reply
    // be sent when the offer gives no address.
    auto held = std::make_shared<ipc::Reply>(std::move(reply));
    auto answer = [respond, offer, held] {
      std::optional<std::string> address = (*offer)(held->bytes());
      if (!address) return respond(WithCors(FromReply(*held)));
      SchemeResponse r;
      r.content_type = kRawAddressType;
      r.body.assign(address->begin(), address->end());
      respond(WithCors(std::move(r)));
    };
    if (OnMainThread()) {
      answer();
    } else {
      PostToMainThread(std::move(answer));
    }
  };
  // The name is copied first because the call is moved into Route, and the error text needs it
  // afterwards.
  std::string name = call.command;
  if (!Route(std::move(call))) respond(WithCors(ErrorResponse(400, ipc::NotFoundText(name))));
}

}  // namespace orva::webview
