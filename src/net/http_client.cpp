/*
 * Performs HTTP requests over libcurl and sorts each ending into done, stopped, cancelled or
 * failed with a stage. Send passes a request to SendOnce; when the options hold a redirect_proxy
 * callback and follow redirects, it walks the hops itself and asks that callback for a proxy
 * before each new target. SendOnce checks the request, configures fresh handles and lets
 * WaitForTransfer drive them. Meanwhile OnHeader, OnBody and OnProgress record what happens in one
 * Transfer, which MapOutcome reads once the wait is over. Fetch is a Send whose handler gathers
 * the response in memory.
 */
#include "net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

#include "net/url.h"
#include "base/text.h"

namespace orva::net {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Guards g_test_ca_file, which one thread may set while others start transfers.
std::mutex g_ca_mu;
std::string g_test_ca_file;

// Returns a copy made under the lock, so a transfer keeps the path it started with even if the
// setting changes meanwhile.
std::string TestCaFile() {
  std::lock_guard lock(g_ca_mu);
  return g_test_ca_file;
}

// libcurl's global set-up has to come before the first handle is made. call_once also holds back
// other threads that arrive while it is still running.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool IsTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 folds upper case onto lower case: 'A' (0x41) becomes 0x61. Neighbours stay
  // outside the range: '@' becomes 0x60 and '[' becomes 0x7B. Bytes from 0x80 up stay above 'z',
  // so they are refused.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(char(c)) != std::string_view::npos;
}

// The state of one transfer, shared with libcurl's callbacks.
struct Transfer {
  const ResponseHandler* handler = nullptr;
  const ClientOptions* options = nullptr;
  // Whether libcurl was asked to undo the content encoding; reported to the handler as
  // body_decoded.
  bool decoding = false;
  ResponseHead head;
  int status = 0;
  bool has_location = false;
  // Set once the final head goes to the handler. Later header lines then count as trailers, and
  // later failures belong to the body stage.
  bool head_done = false;
  // The last complete head was a redirect that is to be followed, so its body is dropped. The next
  // status line clears this.
  bool redirect_pending = false;
  // The handler answered false. libcurl reports such an abort as an error of its own, and this
  // flag is how MapOutcome tells the two apart.
  bool stopped = false;
  bool bad_status = false;  // a status line without a three-digit code
  curl_off_t uploaded = 0;
  // Start of the idle time measured against the read time-out. WaitForTransfer restarts it once
  // connected, so connecting does not count.
  SteadyClock::time_point last_activity = SteadyClock::now();

  // Sets head_done before calling the handler, so that its callers, which test that flag first,
  // hand over one head per transfer.
  bool DeliverHead() {
    head_done = true;
    head.status = status;
    head.body_decoded = decoding;
    if (handler->on_head && !handler->on_head(head)) {
      stopped = true;
      return false;
    }
    return true;
  }
};

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  t->last_activity = SteadyClock::now();
  // Any return value other than n would make libcurl abort the transfer.
  if (t->head_done) return n;  // trailers
  std::string_view line(data, n);
  // The library takes the protocol name in any case.
  if (line.size() >= 5 && base::EqualsIgnoreAsciiCase(line.substr(0, 5), "HTTP/")) {
    // A new response head (after a 1xx or a followed redirect) starts over.
    size_t sp = line.find(' ');
    t->status = 0;
    size_t digits = 0;
    // "HTTP/1.1 200 OK" gives status 200 with digits 3. "HTTP/1.1 2000" also leaves status at 200,
    // but digits is 4, so the check below rejects it.
    if (sp != std::string_view::npos) {
      // Only the first three digits count; a longer run is only counted, so
      // that no length of digits overflows the code.
      for (size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i, ++digits) {
        if (digits < 3) t->status = t->status * 10 + (line[i] - '0');
      }
    }
    // The library may pass on a line without a code from 100 to 999; such an
    // answer is a failed request, never a response with a made-up status.
    if (digits != 3 || t->status < 100) {
      t->bad_status = true;
      // Returning 0 aborts the transfer with a write error; bad_status lets MapOutcome report the
      // real cause.
      return 0;
    }
    // Without this reset, fields of an interim or redirect response would show up among the final
    // response's headers.
    t->head.headers.clear();
    t->has_location = false;
    t->redirect_pending = false;
    return n;
  }
  std::string_view trimmed = base::TrimAscii(line, base::kHttpWhiteSpace);
  // A blank line closes the head; what happens next depends on the status gathered so far.
  if (trimmed.empty()) {
    if (t->status == 0) {  // a head without a status line we could read
      t->bad_status = true;
      return 0;
    }
    // An interim answer such as 100 is not delivered; the next status line starts the real head.
    if (t->status >= 100 && t->status < 200) return n;
    bool redirect = t->status == 301 || t->status == 302 || t->status == 303 ||
                    t->status == 307 || t->status == 308;
    // A redirect status without a Location, or with following switched off, is an ordinary
    // response and goes to the handler with its body.
    if (redirect && t->has_location && t->options->follow_redirects) {
      t->redirect_pending = true;
      return n;
    }
    return t->DeliverHead() ? n : 0;
  }
  // A line that starts with a blank continues the previous field: "X-A: one" followed by "  two"
  // gives the value "one two". With no field to continue, the line is read as a normal one.
  // line[0] exists because the trimmed line is not empty.
  if ((line[0] == ' ' || line[0] == '\t') && !t->head.headers.empty()) {
    t->head.headers.back().second += " " + std::string(trimmed);  // folded line
    return n;
  }
  size_t colon = line.find(':');
  // A line without a colon is skipped and the transfer goes on.
  if (colon == std::string_view::npos) return n;
  std::string name = base::LowerAscii(line.substr(0, colon));
  if (name == "location") t->has_location = true;
  // Names are stored in lower case, and a repeated field keeps one entry per occurrence. The
  // Location test comes first because the name is moved away here.
  t->head.headers.emplace_back(std::move(name), std::string(base::TrimAscii(line.substr(colon + 1), base::kHttpWhiteSpace)));
  return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  t->last_activity = SteadyClock::now();
  // The body of a redirect that is followed by hand is not this response's.
  if (t->redirect_pending) return n;
  // Makes sure the handler sees the head before the first body bytes, and gives it the chance to
  // stop there.
  if (!t->head_done && !t->DeliverHead()) return CURL_WRITEFUNC_ERROR;
  // libcurl may call this with no data for an empty body; on_body is not bothered with it, and 0
  // equals n, so it is no error.
  if (n == 0) return 0;
  if (t->handler->on_body && !t->handler->on_body(reinterpret_cast<uint8_t*>(data), n)) {
    t->stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

// libcurl calls this often with unchanged numbers, so only a new upload count renews the idle
// clock. Without it, a long upload would hit the read time-out while the server is rightly silent.
// Returning 0 lets the transfer continue.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  // Sending the body counts as activity for the read time-out.
  if (ulnow != t->uploaded) {
    t->uploaded = ulnow;
    t->last_activity = SteadyClock::now();
  }
  return 0;
}

// Which stage a libcurl failure belongs to.
HttpFailure Classify(CURLcode code, const Transfer& t, bool connected, const char* errbuf) {
  HttpFailure f;
  // The error buffer usually names the host or the cause; the fixed text for the code is the
  // fallback when it is empty.
  f.detail = errbuf && *errbuf ? errbuf : curl_easy_strerror(code);
  switch (code) {
    // One libcurl code covers both the connect limit and the overall limit, so the stage comes
    // from how far the transfer had got.
    case CURLE_OPERATION_TIMEDOUT:
      f.timed_out = true;
      f.stage = !connected ? FailureStage::kConnect
                : t.head_done ? FailureStage::kBody
                              : FailureStage::kRequest;
      return f;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED:
    case CURLE_PROXY:
      f.stage = FailureStage::kConnect;
      return f;
    case CURLE_URL_MALFORMAT:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_OUT_OF_MEMORY:
      f.stage = FailureStage::kBuild;
      return f;
    case CURLE_UNSUPPORTED_PROTOCOL:
      // libcurl gives this code for a refused scheme, be it the first address or a redirect
      // target; redirect_pending tells them apart.
      f.stage = t.redirect_pending ? FailureStage::kRedirect
                : connected        ? FailureStage::kRequest
                                   : FailureStage::kConnect;
      return f;
    case CURLE_TOO_MANY_REDIRECTS:
      f.stage = FailureStage::kRedirect;
      return f;
    case CURLE_BAD_CONTENT_ENCODING:
      f.stage = FailureStage::kDecode;
      return f;
    default:
      // Other codes are placed by progress: a connection that breaks after the head is a body
      // failure, before it a request failure. A transfer that never connected is then moved to the
      // connect stage, except for send, receive and empty-reply errors, which point to an exchange
      // already under way.
      if (t.redirect_pending && !t.head_done) f.stage = FailureStage::kRedirect;
      else f.stage = t.head_done ? FailureStage::kBody : FailureStage::kRequest;
      if (!connected && code != CURLE_SEND_ERROR && code != CURLE_RECV_ERROR &&
          code != CURLE_GOT_NOTHING)
        f.stage = FailureStage::kConnect;
      return f;
  }
}

// Builds a failure found outside libcurl's own result. concerns_url is false only for a bad
// header; the other callers pass true.
SendResult Failed(FailureStage stage, bool concerns_url, std::string detail) {
  SendResult r;
  r.outcome = SendOutcome::kFailed;
  r.failure.stage = stage;
  r.failure.concerns_url = concerns_url;
  r.failure.detail = std::move(detail);
  return r;
}

// Owns the handles and the header list of one transfer. The easy handle leaves the multi handle
// before either is cleaned up, and the list is freed last because libcurl uses it without copying
// it. Either handle may be null after a failed creation.
struct CurlHandles {
  CURL* easy = curl_easy_init();
  CURLM* multi = curl_multi_init();
  curl_slist* headers = nullptr;
  ~CurlHandles() {
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    curl_slist_free_all(headers);
  }
};

// Appends the request's headers to `list`, and the empty "Content-Type:" and
// "Expect:" that keep libcurl from adding its own. False for a name or value
// that HTTP forbids. `*own_accept_encoding` tells whether the caller chose
// the encodings itself.
bool AppendHeaders(const HeaderList& headers, curl_slist** list, bool* own_accept_encoding) {
  bool own_content_type = false, own_expect = false;
  for (const auto& [name, value] : headers) {
    // Checked before the line is built: a line break in a value would start a header of its own,
    // and a colon in a name would shift where the value begins. On false, the part of the list
    // already built still belongs to the caller.
    if (!IsHttpToken(name) || !IsValidHeaderValue(value)) return false;
    own_content_type |= base::EqualsIgnoreAsciiCase(name, "content-type");
    own_expect |= base::EqualsIgnoreAsciiCase(name, "expect");
    *own_accept_encoding |= base::EqualsIgnoreAsciiCase(name, "accept-encoding");
    // "Name:" would tell libcurl to drop the header; "Name;" sends it empty.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    *list = curl_slist_append(*list, line.c_str());
  }
  // Otherwise libcurl would label a posted body as form data, and could hold back a large one
  // until the server agrees to take it.
  if (!own_content_type) *list = curl_slist_append(*list, "Content-Type:");
  if (!own_expect) *list = curl_slist_append(*list, "Expect:");
  return true;
}

// The handle's address, protocols, certificate checks, time limits,
// redirects, proxy and content decoding.
void SetUpHandle(CURL* e, const ClientOptions& options, const ProxySetting& proxy, const std::string& href,
                 const std::string& ca, bool decoding, bool manual_redirects, char* errbuf) {
  curl_easy_setopt(e, CURLOPT_URL, href.c_str());
  // Keeps "/../" and "/./" in the path as given instead of letting libcurl fold them.
  curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  const char* protocols = options.https_only ? "https" : "http,https";
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  // Keeps libcurl from using signals for its time-outs, which do not mix with several threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 256L * 1024);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  // Replaces the default authorities for servers and HTTPS proxies alike; the certificate checks
  // above stay on.
  if (!ca.empty()) {
    curl_easy_setopt(e, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(e, CURLOPT_PROXY_CAINFO, ca.c_str());
  }
  // Each request opens its own connection and closes it afterwards.
  curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(options.connect_timeout.count()));
  // Zero means no limit on the whole transfer, as for a long stream; the read time-out can still
  // end it.
  if (options.overall_timeout.count() > 0) {
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, long(options.overall_timeout.count()));
  }
  // Stays off when Send follows redirects itself, since libcurl would otherwise go to the next
  // host before a proxy was chosen for it.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, options.follow_redirects && !manual_redirects ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, long(options.max_redirects));
  // Hides a proxy's reply to CONNECT from OnHeader. Otherwise its "200" head would be delivered as
  // the response, and the server's real head would be taken for trailers.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  switch (proxy.mode) {
    case ProxyMode::kSystem:
      break;  // libcurl reads the proxy environment itself
    case ProxyMode::kDirect:
      curl_easy_setopt(e, CURLOPT_PROXY, "");
      break;
    case ProxyMode::kCustom:
      curl_easy_setopt(e, CURLOPT_PROXY, proxy.url.c_str());
      curl_easy_setopt(e, CURLOPT_NOPROXY, "");
      break;
  }
  if (decoding) {
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  } else {
    // Passes the body on as received, still compressed if the server compressed it.
    curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  }
}

// Method and body. GET and POST use libcurl's own modes so that redirects
// change them as browsers do; other methods are sent as given. The body
// stays the request's: libcurl does not copy it.
void SetMethodAndBody(CURL* e, const HttpRequest& request) {
  const std::string& m = request.method;
  // Tested first, so a body given with HEAD is not sent. NOBODY also tells libcurl not to wait for
  // a response body.
  if (m == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (request.body) {
    // The explicit size lets the body contain zero bytes; without it libcurl would measure the
    // body as a C string.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body->size()));
    // An empty vector may yield a null pointer, which libcurl would take as a request to read the
    // body from a callback.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS,
                     request.body->empty() ? "" : reinterpret_cast<const char*>(request.body->data()));
    // Setting post fields makes the request a POST; this replaces only the verb, so a PUT goes out
    // as PUT with the same body.
    if (m != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
  } else if (m == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (m == "POST") {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(0));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
  } else {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
  }
}

// The callbacks keep the bare pointer, so the Transfer must outlive the wait.
void SetCallbacks(CURL* e, Transfer* t) {
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, t);
  // Progress calls are off by default; without this OnProgress would not run.
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
}

// How the wait for a transfer ended.
struct WaitOutcome {
  bool cancelled = false;        // the caller's signal fired
  bool read_timed_out = false;   // connected, then nothing arrived for the read time-out
  bool connected = false;        // the connection was set up (pre-transfer time seen)
  CURLcode code = CURLE_OK;      // libcurl's result when the transfer ended by itself
};

// Drives the transfer until it ends, is cancelled or stays idle past the
// read time-out; wakes at least once a second.
WaitOutcome WaitForTransfer(CURLM* multi, CURL* e, Transfer& t, const ClientOptions& options,
                            CancelSignal* cancel) {
  WaitOutcome w;
  for (;;) {
    // Catches a cancel from before the start, so that no connection is opened for it.
    if (cancel && cancel->cancelled()) {
      w.cancelled = true;
      return w;
    }
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      // A failure of the multi handle itself has no transfer result; this code makes Classify
      // report it as a build failure.
      w.code = CURLE_OUT_OF_MEMORY;
      return w;
    }
    // Looked at again after the callbacks ran: a cancel that arrived meanwhile wins even if the
    // transfer has just finished.
    if (cancel && cancel->cancelled()) {
      w.cancelled = true;
      return w;
    }
    if (!running) {
      int left = 0;
      // The multi handle holds a single transfer, so there is one result to pick up.
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg == CURLMSG_DONE) w.code = msg->data.result;
      }
      return w;
    }
    auto now = SteadyClock::now();
    // The pre-transfer time becomes positive once name lookup, connection and TLS handshake are
    // done. From then on the read time-out applies instead of the connect time-out.
    if (!w.connected) {
      curl_off_t pre = 0;
      curl_easy_getinfo(e, CURLINFO_PRETRANSFER_TIME_T, &pre);
      if (pre > 0) {
        w.connected = true;
        t.last_activity = now;
      }
    }
    int wait_ms = 1000;
    if (w.connected && options.read_timeout.count() > 0) {
      auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - t.last_activity);
      if (idle >= options.read_timeout) {
        w.read_timed_out = true;
        return w;
      }
      // Sleeps until the limit, but at most a second. With a limit of 5000 ms and 4600 ms idle, it
      // waits 401 ms; the extra one makes up for the idle time being rounded down.
      wait_ms = int(std::min<int64_t>(wait_ms, (options.read_timeout - idle).count() + 1));
    } else if (!w.connected && options.read_timeout.count() > 0) {
      wait_ms = 50;  // look again soon to start the read clock once connected
    }
    // Returns early on socket activity or a wake-up from the cancel signal. A wake-up sent just
    // before this call is not lost: it makes the poll return at once.
    curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
  }
}

// The result of a finished wait: cancelled, timed out, malformed, stopped by
// the handler, failed (classified), a redirect the caller follows itself, or
// done (a head-only response still has its head delivered).
SendResult MapOutcome(WaitOutcome w, Transfer& t, CURL* e, const char* errbuf, bool manual_redirects,
                      std::string* next_url, int* next_status) {
  // The order of the checks matters. A cancel outranks the rest, and bad_status and stopped come
  // before the libcurl code because both make libcurl report a write error, which would otherwise
  // be classified as a network failure.
  SendResult result;
  result.head_received = t.head_done;
  if (w.cancelled) {
    result.outcome = SendOutcome::kCancelled;
    return result;
  }
  if (w.read_timed_out) {
    result.outcome = SendOutcome::kFailed;
    result.failure.timed_out = true;
    result.failure.stage = t.head_done ? FailureStage::kBody : FailureStage::kRequest;
    result.failure.detail = "read timed out";
    return result;
  }
  if (t.bad_status) {
    result.outcome = SendOutcome::kFailed;
    result.failure.stage = FailureStage::kRequest;
    result.failure.detail = "malformed status line";
    return result;
  }
  if (t.stopped) {
    result.outcome = SendOutcome::kStopped;
    return result;
  }
  if (w.code != CURLE_OK) {
    // A transfer that ends within one perform call leaves the wait loop before its connection
    // check, so the time is asked for again here. Without it, a server that accepts and then
    // breaks off could pass for one that could not be reached.
    if (!w.connected) {
      curl_off_t pre = 0;
      curl_easy_getinfo(e, CURLINFO_PRETRANSFER_TIME_T, &pre);
      w.connected = pre > 0;
    }
    result.outcome = SendOutcome::kFailed;
    result.failure = Classify(w.code, t, w.connected, errbuf);
    return result;
  }
  // libcurl gives the Location as an absolute URL, resolved against the request's. Done with a
  // filled next_url tells Send to make another hop. If there is no usable URL, the redirect's own
  // head is delivered below, without its body.
  if (manual_redirects && t.redirect_pending && !t.head_done) {
    char* location = nullptr;
    curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &location);
    if (location && *location) {
      *next_url = location;
      *next_status = t.status;
      result.outcome = SendOutcome::kDone;
      return result;
    }
  }
  if (!t.head_done) {
    if (!t.DeliverHead()) {
      result.outcome = SendOutcome::kStopped;
      return result;
    }
    result.head_received = true;
  }
  result.outcome = SendOutcome::kDone;
  return result;
}

}  // namespace

// Serves for both methods and header names. Empty text, blanks, colons, control characters and
// bytes beyond ASCII all fail.
bool IsHttpToken(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

// Tabs, bytes from 0x80 up and an empty value pass; other control characters, line breaks among
// them, do not.
bool IsValidHeaderValue(std::string_view text) {
  for (unsigned char c : text) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}


// Returns a copy of the first match; later fields of the same name are ignored.
std::optional<std::string> FindHeader(const HeaderList& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (base::EqualsIgnoreAsciiCase(n, name)) return v;
  }
  return std::nullopt;
}

// Applies to transfers started afterwards. An empty path brings back the default authorities.
void TEST_TrustCaFile(std::string pem_path) {
  std::lock_guard lock(g_ca_mu);
  g_test_ca_file = std::move(pem_path);
}

Result<ProxySetting> ParseCustomProxy(std::string_view text) {
  auto url = ParseUrl(text);
  // Only a missing scheme earns a second try, as an HTTP proxy; other parse errors are final.
  if (!url.ok() && url.error() == kUrlMissingScheme) url = ParseUrl("http://" + std::string(text));
  if (!url.ok()) return Err(kProxyInvalid);
  const std::string& s = url->scheme;
  int default_port;
  if (s == "http") default_port = 80;
  else if (s == "https") default_port = 443;
  else if (s == "socks4" || s == "socks4a" || s == "socks5" || s == "socks5h") default_port = 1080;
  else return Err(kProxyInvalid);
  if (url->host_kind == HostKind::kNone || url->host_kind == HostKind::kEmpty) {
    return Err(kProxyInvalid);
  }
  ProxySetting p;
  p.mode = ProxyMode::kCustom;
  // Rebuilt from the parsed parts, so a path, query or fragment in the text is dropped.
  p.url = s + "://";
  if (!url->username.empty() || !url->password.empty()) {
    p.url += url->username;
    if (!url->password.empty()) p.url += ":" + url->password;
    p.url += "@";
  }
  p.url += url->host + ":" + std::to_string(url->port.value_or(default_port));
  return p;
}

SendResult HttpClient::Send(const HttpRequest& request, const ResponseHandler& handler,
                            CancelSignal* cancel) const {
  // The null pointers are fine here: MapOutcome writes to them only when redirects are followed by
  // hand.
  if (!options_.redirect_proxy || !options_.follow_redirects) {
    return SendOnce(request, options_.proxy, false, handler, cancel, nullptr, nullptr);
  }
  // A working copy, as a hop may change the address, method, body and headers.
  HttpRequest current = request;
  ProxySetting proxy = options_.proxy;
  for (int hops = 0;; ++hops) {
    std::string next;
    int status = 0;
    // Each hop runs on new handles, so the connect, read and overall limits start afresh.
    SendResult result = SendOnce(current, proxy, true, handler, cancel, &next, &status);
    // No next address means the final result, whether success, failure, stop or cancel.
    if (next.empty()) return result;
    // With max_redirects 2, two redirects are followed and a third fails after three requests;
    // with 0, the first one fails.
    if (hops >= options_.max_redirects) return Failed(FailureStage::kRedirect, true, "too many redirects");
    auto target = ParseUrl(next);
    if (!target.ok() || (target->scheme != "https" && (options_.https_only || target->scheme != "http"))) {
      return Failed(FailureStage::kRedirect, true, "redirect target not allowed");
    }
    // Asked for each target before anything is sent to it. Its error text goes into
    // failure.refused, apart from the general detail.
    auto chosen = options_.redirect_proxy(next);
    if (!chosen.ok()) {
      SendResult refused = Failed(FailureStage::kRedirect, true, "redirect refused");
      refused.failure.refused = chosen.error();
      return refused;
    }
    proxy = *chosen;
    // A 303, and a 301 or 302 after a POST, turn into a GET without a body,
    // as browsers do; 307 and 308 repeat the request as it was.
    if ((status == 303 && current.method != "HEAD") ||
        ((status == 301 || status == 302) && current.method == "POST")) {
      current.method = "GET";
      current.body.reset();
    }
    // Credentials stay with the origin they were meant for.
    if (UrlOrigin(next) != UrlOrigin(current.url)) {
      // The removal lasts for the rest of the chain: going from one origin to another and back
      // does not restore these headers.
      std::erase_if(current.headers, [](const auto& h) {
        return base::EqualsIgnoreAsciiCase(h.first, "authorization") || base::EqualsIgnoreAsciiCase(h.first, "cookie") ||
               base::EqualsIgnoreAsciiCase(h.first, "proxy-authorization");
      });
    }
    // Comes last because the origin check above still needs the old address.
    current.url = std::move(next);
  }
}

SendResult HttpClient::SendOnce(const HttpRequest& request, const ProxySetting& proxy, bool manual_redirects,
                                const ResponseHandler& handler, CancelSignal* cancel, std::string* next_url,
                                int* next_status) const {
  GlobalInit();
  // Everything libcurl would refuse or read differently is refused here, as
  // a build failure, before any connection.
  if (!IsHttpToken(request.method)) return Failed(FailureStage::kBuild, true, "invalid method");
  auto url = ParseUrl(request.url);
  if (!url.ok()) return Failed(FailureStage::kBuild, true, url.error());
  if (url->scheme != "http" && url->scheme != "https") {
    return Failed(FailureStage::kBuild, true, "URL scheme is not allowed");
  }
  CurlHandles h;
  if (!h.easy || !h.multi) return Failed(FailureStage::kBuild, true, "out of memory");
  bool own_accept_encoding = false;
  // The list hangs on the CurlHandles, so a half-built one is freed on this early return too.
  if (!AppendHeaders(request.headers, &h.headers, &own_accept_encoding)) {
    return Failed(FailureStage::kBuild, false, "invalid header");
  }

  Transfer t;
  t.handler = &handler;
  t.options = &options_;
  // A caller that chose its own encodings gets the bytes undecoded, whatever decode_body says.
  t.decoding = options_.decode_body && !own_accept_encoding;

  char errbuf[CURL_ERROR_SIZE] = {0};
  Url target = *url;
  // A fragment is for the client alone and is not part of what a server is asked for.
  target.fragment.reset();
  const std::string href = target.Href();
  const std::string ca = TestCaFile();
  SetUpHandle(h.easy, options_, proxy, href, ca, t.decoding, manual_redirects, errbuf);
  SetMethodAndBody(h.easy, request);
  curl_easy_setopt(h.easy, CURLOPT_HTTPHEADER, h.headers);
  SetCallbacks(h.easy, &t);

  if (curl_multi_add_handle(h.multi, h.easy) != CURLM_OK) {
    return Failed(FailureStage::kBuild, true, "cannot start transfer");
  }
  CURLM* multi = h.multi;
  // Lets a cancel from another thread interrupt the poll at once instead of after up to a second.
  if (cancel) cancel->SetWaker([multi] { curl_multi_wakeup(multi); });
  WaitOutcome waited = WaitForTransfer(h.multi, h.easy, t, options_, cancel);
  // Must come before the handles are destroyed on return, or a late cancel would wake a multi
  // handle that no longer exists.
  if (cancel) cancel->ClearWaker();
  return MapOutcome(waited, t, h.easy, errbuf, manual_redirects, next_url, next_status);
}

SendResult HttpClient::Fetch(const HttpRequest& request, HttpResponse* out, size_t max_body,
                             CancelSignal* cancel) const {
  // The lambdas hold a bare pointer to the caller's response; that works because Send returns only
  // when the transfer is over.
  ResponseHandler handler;
  handler.on_head = [out](const ResponseHead& head) {
    out->status = head.status;
    out->headers = head.headers;
    out->body_decoded = head.body_decoded;
    return true;
  };
  handler.on_body = [out, max_body](const uint8_t* data, size_t size) {
    // A piece that would pass the limit is refused whole and ends the transfer as stopped. With
    // max_body 1000 and 900 bytes held, a piece of 200 is dropped and the 900 remain; exactly 1000
    // is accepted. Bytes already in out->body count too, so callers should pass it empty.
    if (out->body.size() + size > max_body) return false;
    out->body.insert(out->body.end(), data, data + size);
    return true;
  };
  return Send(request, handler, cancel);
}

}  // namespace orva::net
