/*
 * Carries out a page's fetch as separate steps tied together by a request id. Create checks the
 * configuration and stores a State under a new id; Send starts RunTransfer on the pool, which
 * follows redirects and fills a bounded queue of body chunks; ReadBody drains that queue in
 * further pool tasks. Writer and reader meet on the State's mutex and condition variable. An entry
 * leaves the table after the last body answer, a reported failure or a cancel, while running tasks
 * keep their State alive through shared pointers.
 */
#include "capability/http_plugin.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "net/gated_fetch.h"
#include "net/url.h"
#include "base/text.h"

namespace orva::capability {
namespace {

using namespace std::chrono_literals;
using net::Bytes;

// Body bytes held for the page before the transfer waits for a read.
constexpr size_t kBufferLimit = 4 * 1024 * 1024;
// Most bytes one fetch_read_body answer carries.
constexpr size_t kReadLimit = 1024 * 1024;
constexpr int kDefaultRedirects = 20;

// A status that is not in the table gives an empty text, which the page then sees as statusText.
const char* ReasonPhrase(int status) {
  static const std::map<int, const char*> phrases = {
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {204, "No Content"}, {206, "Partial Content"},
      {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"}, {304, "Not Modified"},
      {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"},
      {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"}, {409, "Conflict"},
      {413, "Payload Too Large"}, {429, "Too Many Requests"}, {500, "Internal Server Error"},
      {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"}};
  auto it = phrases.find(status);
  return it == phrases.end() ? "" : it->second;
}

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The target of a Location header seen from `base`; none when it cannot be
// made absolute.
std::optional<std::string> ResolveLocation(const std::string& base, const std::string& location) {
  if (auto abs = net::ParseUrl(location); abs.ok()) return abs->Href();
  auto b = net::ParseUrl(base);
  if (!b.ok()) return std::nullopt;
  auto origin = net::UrlOrigin(base);
  if (!origin) return std::nullopt;
  std::string target;
  if (location.rfind("//", 0) == 0) {
    target = b->scheme + ":" + location;
  } else if (!location.empty() && location[0] == '/') {
    target = *origin + location;
  } else {
    // Keeps the path up to and including its last slash. Without a slash, npos + 1 wraps to 0, the
    // directory is empty and "/" is used below.
    std::string dir = b->path.substr(0, b->path.rfind('/') + 1);
    target = *origin + (dir.empty() ? "/" : dir) + location;
  }
  auto parsed = net::ParseUrl(target);
  if (!parsed.ok()) return std::nullopt;
  return parsed->Href();
}

}  // namespace

using net::Bytes;

// One request, shared by the table and the tasks working on it. The fields above the mutex, apart
// from the cancel signal, are filled in by Create before the state enters the table and only read
// afterwards. The mutex guards the fields below it.
struct HttpPlugin::State {
  uint32_t rid = 0;
  net::HttpRequest request;
  int max_redirects = kDefaultRedirects;
  std::optional<std::chrono::milliseconds> connect_timeout;
  // The page's proxy; none: the client's own setting.
  std::optional<net::ProxySetting> proxy;
  net::CancelSignal cancel;

  std::mutex mu;
  std::condition_variable cv;
  bool sent = false;
  std::deque<Bytes> chunks;
  // The total size of the queued chunks; the writer adds to it and the reader subtracts what it
  // takes, so both must change it together with the queue.
  size_t buffered = 0;
  bool ended = false;
  std::optional<std::string> error;
};

// What running tasks need from the plug-in, held by shared pointer so that a task can still reach
// the scope and the table after the plug-in is destroyed. The mutex guards the counter and the
// table; the scope and options stay as constructed.
struct HttpPlugin::Shared {
  Shared(HttpScope s, net::ClientOptions o) : scope(std::move(s)), options(std::move(o)) {}
  HttpScope scope;
  net::ClientOptions options;
  std::mutex mu;
  uint32_t next_rid = 1;
  std::map<uint32_t, std::shared_ptr<State>> requests;

  // Drops the table's reference only. Tasks that hold the state go on with it, and forgetting an
  // id twice does nothing.
  void Forget(uint32_t rid) {
    std::lock_guard lock(mu);
    requests.erase(rid);
  }
};

namespace {

// Runs the request (and its redirects) to its end. `respond` answers
// fetch_send once: with the final head, or with the failure.
void RunTransfer(const std::shared_ptr<HttpPlugin::Shared>& shared, const std::shared_ptr<HttpPlugin::State>& s,
                 const std::function<void(ipc::Reply)>& respond) {
  net::ClientOptions options = shared->options;
  // The client must not follow redirects itself, or a hop could leave the scope before the loop
  // below has checked its target.
  options.follow_redirects = false;
  if (s->connect_timeout) options.connect_timeout = *s->connect_timeout;
  if (s->proxy) options.proxy = *s->proxy;
  net::HttpClient client(options);

  net::HttpRequest request = s->request;
  bool answered = false;
  // Lets only the first reply through. Once the head is out, a failure reaches the page through
  // the stored error and the next body read.
  auto answer = [&](ipc::Reply reply) {
    if (!answered) respond(std::move(reply));
    answered = true;
  };
  auto fail = [&](std::string text) {
    {
      std::lock_guard lock(s->mu);
      s->error = text;
    }
    s->cv.notify_all();
    // Before the head, nothing is left to read: the request is gone when the
    // page sees the failure. After it, the body reader reports it and forgets.
    if (!answered) shared->Forget(s->rid);
    answer(ipc::Reply::Error(std::move(text)));
  };

  // With max_redirects at 1, a redirect at hop 0 is followed and one at hop 1 is handed to the
  // page as the final response. With 0, the first redirect is already final.
  for (int hop = 0;; ++hop) {
    std::optional<std::string> redirect_to;
    net::ResponseHandler handler;
    handler.on_head = [&](const net::ResponseHead& head) {
      if (IsRedirect(head.status) && hop < s->max_redirects) {
        if (auto loc = net::FindHeader(head.headers, "location")) {
          redirect_to = ResolveLocation(request.url, *loc);
          // Returning false stops this hop at its head without answering the page, and the loop
          // goes on with the new target. A redirect without a usable Location falls through and is
          // answered as an ordinary response.
          if (redirect_to) return false;
        }
      }
      Json headers = Json::array();
      for (const auto& [name, value] : head.headers) {
        // A decoded body no longer has the coding or the length it was sent with.
        if (head.body_decoded && (name == "content-encoding" || name == "content-length")) continue;
        headers.push_back(Json::array({name, value}));
      }
      answer(ipc::Reply::Value(Json{{"status", head.status},
                                    {"statusText", ReasonPhrase(head.status)},
                                    {"url", request.url},
                                    {"headers", std::move(headers)},
                                    {"rid", s->rid}}));
      return true;
    };
    handler.on_body = [&](const uint8_t* data, size_t size) {
      // The chunk is queued before the wait, so the total can pass the limit by one chunk: 4194000
      // bytes held plus a chunk of 16384 makes 4210384, and the transfer then pauses until reads
      // bring it down to 4194304 or less.
      std::unique_lock lock(s->mu);
      s->chunks.emplace_back(data, data + size);
      s->buffered += size;
      s->cv.notify_all();
      // Waits for the page to read; a cancel is seen within one poll.
      while (s->buffered > kBufferLimit && !s->cancel.cancelled()) s->cv.wait_for(lock, 50ms);
      return !s->cancel.cancelled();
    };
    net::SendResult result = client.Send(request, handler, &s->cancel);
    // Checked before the failure case, so that a transfer that broke off because of a cancel is
    // reported as cancelled and not as a network error.
    if (s->cancel.cancelled() || result.outcome == net::SendOutcome::kCancelled) {
      fail(kFetchCancelled);
      return;
    }
    if (result.outcome == net::SendOutcome::kFailed) {
      fail(net::HttpErrorMessage(result.failure, request.url));
      return;
    }
    if (redirect_to) {
      // The target is checked before anything is sent to it. The head of a followed redirect was
      // never answered, so a refusal here becomes the reply to fetch_send.
      if (!shared->scope.Allows(*redirect_to)) {
        fail(kScopeRefusedPrefix + *redirect_to);
        return;
      }
      // Both origins must be taken before the request's URL is overwritten in the next step.
      auto parsed_old = net::UrlOrigin(request.url);
      auto parsed_new = net::UrlOrigin(*redirect_to);
      request.url = *redirect_to;
      // Credentials stay with the origin they were given for.
      if (parsed_old != parsed_new) {
        std::erase_if(request.headers, [](const auto& h) {
          return base::EqualsIgnoreAsciiCase(h.first, "authorization") ||
                 base::EqualsIgnoreAsciiCase(h.first, "cookie");
        });
      }
      continue;
    }
    {
      // The flag is set under the lock so that a reader between testing its condition and going to
      // sleep cannot miss the wake-up.
      std::lock_guard lock(s->mu);
      s->ended = true;
    }
    s->cv.notify_all();
    return;
  }
}

}  // namespace

HttpPlugin::HttpPlugin(HttpScope scope, ipc::TaskPool& pool, net::ClientOptions options)
    : pool_(pool), shared_(std::make_shared<Shared>(std::move(scope), std::move(options))) {}

// Signals the requests still in the table and does not wait for their tasks. No condition variable
// is notified here, so a transfer paused on a full buffer notices at its next 50 ms poll.
HttpPlugin::~HttpPlugin() {
  std::lock_guard lock(shared_->mu);
  for (auto& [rid, state] : shared_->requests) state->cancel.Cancel();
}

size_t HttpPlugin::open_requests() const {
  std::lock_guard lock(shared_->mu);
  return shared_->requests.size();
}

// Turns the page's configuration into a State without sending anything. Each check returns before
// an id is assigned, so a refused configuration leaves no entry behind.
ipc::Reply HttpPlugin::Create(const Json& args) {
  const Json* config = args.contains("clientConfig") ? &args["clientConfig"] : nullptr;
  if (!config || !config->is_object()) return ipc::Reply::Error("invalid args: missing clientConfig");
  const Json& c = *config;
  if (!c.contains("url") || !c["url"].is_string()) return ipc::Reply::Error("invalid args: clientConfig.url");
  auto state = std::make_shared<State>();
  std::string url_text = c["url"].get<std::string>();
  auto url = net::ParseUrl(url_text);
  if (!url.ok()) return ipc::Reply::Error("invalid URL: " + url_text);
  if (url->scheme != "http" && url->scheme != "https") return ipc::Reply::Error(kSchemeNotSupported + url->scheme);
  // Checked against the text the page gave and the parsed form alike.
  if (!shared_->scope.Allows(url_text)) return ipc::Reply::Error(kScopeRefusedPrefix + url_text);
  state->request.url = url->Href();

  std::optional<std::string> method;
  if (c.contains("method") && c["method"].is_string()) method = c["method"].get<std::string>();
  auto normalized = net::NormalizeMethod(method);
  if (!normalized.ok()) return ipc::Reply::Error(normalized.error());
  state->request.method = *normalized;

  if (c.contains("headers")) {
    const Json& h = c["headers"];
    // Adds one header, or reports false for a non-string or malformed part. A single bad header
    // refuses the whole request, and those after it are not looked at.
    auto add = [&](const Json& name, const Json& value) {
      if (!name.is_string() || !value.is_string()) return false;
      std::string n = name.get<std::string>(), v = value.get<std::string>();
      if (!net::IsHttpToken(n) || !net::IsValidHeaderValue(v)) return false;
      state->request.headers.emplace_back(std::move(n), std::move(v));
      return true;
    };
    bool ok = true;
    if (h.is_array()) {
      for (const Json& pair : h) ok = ok && pair.is_array() && pair.size() == 2 && add(pair[0], pair[1]);
    } else if (h.is_object()) {
      for (auto it = h.begin(); it != h.end(); ++it) ok = ok && add(Json(it.key()), it.value());
    } else if (!h.is_null()) {
      ok = false;
    }
    if (!ok) return ipc::Reply::Error("invalid args: clientConfig.headers");
  }

  std::optional<std::string> text, b64;
  std::optional<Bytes> bytes;
  if (c.contains("dataText") && c["dataText"].is_string()) text = c["dataText"].get<std::string>();
  if (c.contains("dataB64") && c["dataB64"].is_string()) b64 = c["dataB64"].get<std::string>();
  if (c.contains("data") && c["data"].is_array()) {
    Bytes b;
    // Each element must be an unsigned integer from 0 to 255; a negative number, a fraction or a
    // string refuses the body.
    for (const Json& v : c["data"]) {
      if (!v.is_number_unsigned() || v.get<uint64_t>() > 255) return ipc::Reply::Error("invalid args: clientConfig.data");
      b.push_back(static_cast<uint8_t>(v.get<uint64_t>()));
    }
    bytes = std::move(b);
  }
  // All three body forms are passed on together, and the decoder's error becomes the reply. A
  // dataText or dataB64 that is not a string counts as absent.
  auto body = net::DecodeRequestBody(text, b64, bytes);
  if (!body.ok()) return ipc::Reply::Error(body.error());
  state->request.body = std::move(*body);

  if (c.contains("proxy") && !c["proxy"].is_null()) {
    // Only {all: URL} is spoken; any other form is refused rather than
    // letting the request go out without the proxy the user set.
    const Json& p = c["proxy"];
    if (!p.is_object() || p.size() != 1 || !p.contains("all") || !p["all"].is_string())
      return ipc::Reply::Error("invalid args: clientConfig.proxy");
    auto custom = net::CustomProxySetting(p["all"].get<std::string>());
    if (!custom.ok()) return ipc::Reply::Error(custom.error());
    state->proxy = std::move(*custom);
  }

  // The cap is applied before the narrowing to int: 5000 becomes 100. A value that is not an
  // unsigned number, such as -1, leaves the default of 20.
  if (c.contains("maxRedirections") && c["maxRedirections"].is_number_unsigned())
    state->max_redirects = static_cast<int>(std::min<uint64_t>(c["maxRedirections"].get<uint64_t>(), 100));
  if (c.contains("connectTimeout") && c["connectTimeout"].is_number_unsigned())
    state->connect_timeout = std::chrono::milliseconds(c["connectTimeout"].get<uint64_t>());

  // The state enters the table only when it is complete, and taking the id and inserting under one
  // lock keeps ids distinct between concurrent calls.
  std::lock_guard lock(shared_->mu);
  state->rid = shared_->next_rid++;
  shared_->requests[state->rid] = state;
  return ipc::Reply::Value(state->rid);
}

// Looks up the request that a command names; on null, the error text is set.
std::shared_ptr<HttpPlugin::State> HttpPlugin::Find(const Json& args, std::string* error) const {
  if (!args.contains("rid") || !args["rid"].is_number_integer() || args["rid"].get<int64_t>() < 0) {
    *error = "invalid args: rid";
    return nullptr;
  }
  uint64_t rid = static_cast<uint64_t>(args["rid"].get<int64_t>());
  std::lock_guard lock(shared_->mu);
  // The cast drops the high bits, so 4294967297 would look up id 1. The range test on the full
  // value below refuses such an id even when the lookup finds an entry.
  auto it = shared_->requests.find(static_cast<uint32_t>(rid));
  if (rid > UINT32_MAX || it == shared_->requests.end()) {
    *error = kUnknownRid + std::to_string(rid);
    return nullptr;
  }
  return it->second;
}

// Testing and setting the flag under one lock lets just one of several fetch_send calls start the
// transfer; the others get an error.
void HttpPlugin::Send(std::shared_ptr<State> state, Respond respond) {
  {
    std::lock_guard lock(state->mu);
    if (state->sent) return respond(ipc::Reply::Error("the request was already sent"));
    state->sent = true;
  }
  pool_.Submit([shared = shared_, state, respond = std::move(respond)] { RunTransfer(shared, state, respond); });
}

// Waits in a pool task, not in the caller, until there is a chunk, an end, an error or a cancel.
// The task occupies its pool thread for as long as it waits.
void HttpPlugin::ReadBody(std::shared_ptr<State> state, Respond respond) {
  pool_.Submit([shared = shared_, state, respond = std::move(respond)] {
    std::unique_lock lock(state->mu);
    state->cv.wait(lock, [&] {
      return !state->chunks.empty() || state->ended || state->error || state->cancel.cancelled();
    });
    // Chunks that arrived before a failure are still delivered; the error is reported, and the
    // request forgotten, once the queue is empty.
    if (state->chunks.empty() && (state->error || state->cancel.cancelled())) {
      std::string text = state->error.value_or(kFetchCancelled);
      lock.unlock();
      shared->Forget(state->rid);
      respond(ipc::Reply::Error(text));
      return;
    }
    Bytes out;
    // Joins small chunks and splits large ones. With two chunks of 600 KiB queued, this answer
    // carries 600 + 424 KiB and leaves 176 KiB at the front for the next.
    while (!state->chunks.empty() && out.size() < kReadLimit) {
      Bytes& front = state->chunks.front();
      size_t take = std::min(front.size(), kReadLimit - out.size());
      out.insert(out.end(), front.begin(), front.begin() + static_cast<std::ptrdiff_t>(take));
      if (take == front.size()) {
        state->chunks.pop_front();
      } else {
        front.erase(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(take));
      }
      state->buffered -= take;
    }
    // If the queue is empty but the transfer has not ended yet, the flag is 0. Should it then end
    // without more data, the next answer is the flag byte 1 alone.
    bool last = state->chunks.empty() && state->ended;
    lock.unlock();
    // Wakes a transfer that paused because the buffer was full.
    state->cv.notify_all();
    if (last) shared->Forget(state->rid);
    // The flag comes on top of the read limit, so an answer can be one byte longer than
    // kReadLimit.
    out.push_back(last ? 1 : 0);
    respond(ipc::Reply::Raw(std::move(out)));
  });
}

// The signal is set before the wake-up so that a waiting reader finds its condition true. After
// Forget, later commands with this id are refused as unknown.
void HttpPlugin::Cancel(std::shared_ptr<State> state, Respond respond) {
  state->cancel.Cancel();
  state->cv.notify_all();
  shared_->Forget(state->rid);
  respond(ipc::Reply::Null());
}

std::vector<PluginRow> HttpPlugin::Rows() {
  using Op = void (HttpPlugin::*)(std::shared_ptr<State>, Respond);
  // A command on a request the page holds: an unknown rid is refused first.
  auto on_request = [this](Op op) {
    return [this, op](PluginCall call) {
      std::string error;
      auto state = Find(call.raw, &error);
      if (!state) return call.respond(ipc::Reply::Error(error));
      (this->*op)(std::move(state), std::move(call.respond));
    };
  };
  return {
      {"fetch", {}, [this](PluginCall call) { call.respond(Create(call.raw)); }},
      {"fetch_send", {}, on_request(&HttpPlugin::Send)},
      {"fetch_read_body", {}, on_request(&HttpPlugin::ReadBody)},
      {"fetch_cancel", {}, on_request(&HttpPlugin::Cancel)},
      {"fetch_cancel_body", {}, on_request(&HttpPlugin::Cancel)},
  };
}

bool HttpPlugin::Handle(std::string_view command, const Json& args, std::function<void(ipc::Reply)> respond) {
  for (PluginRow& row : Rows()) {
    if (row.command != command) continue;
    ipc::Args none;
    // The raw arguments are read in the calling thread, by Create or Find; pool tasks receive only
    // the state and the reply function.
    row.run(PluginCall{none, args, nullptr, std::move(respond)});
    return true;
  }
  return false;
}

}  // namespace orva::capability
