#include "webview/media_server.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <libsoup/soup.h>
#include <sodium.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <limits>
#include <map>

#include "capability/media_address.h"
#include "webview/bridge.h"
#include "webview/loopback_certificate.h"
#include "webview/main_thread.h"

namespace orva::webview {
namespace {

// `n` bytes of `fd` from `offset`, or null when the file ends early or
// cannot be read.
GBytes* ReadPiece(int fd, uint64_t offset, uint64_t n) {
  auto* buf = static_cast<char*>(g_malloc(n));
  uint64_t got = 0;
  while (got < n) {
    ssize_t r = pread(fd, buf + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      g_free(buf);
      return nullptr;
    }
    got += static_cast<uint64_t>(r);
  }
  return g_bytes_new_take(buf, n);
}

void SetText(SoupServerMessage* msg, int status, const std::string& text) {
  soup_server_message_set_status(msg, status, nullptr);
  soup_server_message_set_response(msg, "text/plain; charset=utf-8", SOUP_MEMORY_COPY, text.data(), text.size());
}

// One answer on its way out. The message is referenced until it finishes;
// the answer's body is read one piece at a time, each on the task pool after
// the previous piece went out, so a transfer holds one piece at most.
// Touched only on the main thread, except `fd`: the first task on the pool
// sets it before the answer begins, and it is closed with the last reference.
struct Transfer {
  SoupServerMessage* msg = nullptr;
  ipc::TaskPool* pool = nullptr;
  int fd = -1;
  uint64_t next = 0;       // offset of the next piece
  uint64_t remaining = 0;  // bytes of the body not yet read
  bool reading = false;
  bool finished = false;
  gulong finished_id = 0;
  gulong wrote_id = 0;

  ~Transfer() {
    if (fd >= 0) close(fd);
    if (msg) g_object_unref(msg);
  }
};
using TransferRef = std::shared_ptr<Transfer>;

void Finish(const TransferRef& t) {
  TransferRef keep = t;  // the signal closures hold references too
  keep->finished = true;
  if (keep->finished_id) g_signal_handler_disconnect(keep->msg, keep->finished_id);
  if (keep->wrote_id) g_signal_handler_disconnect(keep->msg, keep->wrote_id);
  keep->finished_id = keep->wrote_id = 0;
}

// Ends a body that cannot be completed: the client sees the connection
// close before the announced length.
void Abort(Transfer& t) {
  if (GSocket* s = soup_server_message_get_socket(t.msg)) g_socket_shutdown(s, TRUE, TRUE, nullptr);
  t.remaining = 0;
}

void ReadNext(const TransferRef& t) {
  if (t->finished || t->reading || t->remaining == 0) return;
  t->reading = true;
  uint64_t n = std::min(t->remaining, kMediaChunkBytes);
  t->pool->Submit([t, fd = t->fd, offset = t->next, n]() mutable {
    GBytes* piece = ReadPiece(fd, offset, n);
    PostToMainThread([t = std::move(t), piece, n] {
      t->reading = false;
      if (t->finished) {
        if (piece) g_bytes_unref(piece);
        return;
      }
      if (piece) {
        soup_message_body_append_bytes(soup_server_message_get_response_body(t->msg), piece);
        g_bytes_unref(piece);
        t->next += n;
        t->remaining -= n;
      } else {
        Abort(*t);
      }
      soup_server_message_unpause(t->msg);
    });
  });
}

TransferRef* NewRef(const TransferRef& t) { return new TransferRef(t); }
void DeleteRef(gpointer data, GClosure*) { delete static_cast<TransferRef*>(data); }

// Sends the decided answer: status, headers and either the whole (short)
// body or the first piece of the file's bytes.
void Begin(const TransferRef& t, capability::AssetPlan plan, GBytes* first) {
  if (t->finished) {
    if (first) g_bytes_unref(first);
    return;
  }
  SoupServerMessage* msg = t->msg;
  SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
  const capability::AssetAnswer& head = plan.head;
  soup_server_message_set_status(msg, head.status, nullptr);
  std::string length;
  for (const auto& [name, value] : head.headers) {
    if (name == "Content-Length") {
      length = value;
    } else {
      soup_message_headers_append(out, name.c_str(), value.c_str());
    }
  }
  if (plan.source) {
    soup_message_headers_replace(out, "Content-Type", head.content_type.c_str());
    soup_message_headers_set_content_length(out, static_cast<goffset>(plan.source->count));
    SoupMessageBody* body = soup_server_message_get_response_body(msg);
    // Pieces are dropped once written.
    soup_message_body_set_accumulate(body, FALSE);
    t->next = plan.source->first;
    t->remaining = plan.source->count;
    if (first) {
      uint64_t n = g_bytes_get_size(first);
      soup_message_body_append_bytes(body, first);
      g_bytes_unref(first);
      t->next += n;
      t->remaining -= n;
    } else if (t->remaining > 0) {
      Abort(*t);
    }
  } else if (!length.empty() && head.body.empty()) {
    // HEAD: the headers of the answer a GET would get.
    soup_message_headers_replace(out, "Content-Type", head.content_type.c_str());
    soup_message_headers_set_content_length(out, std::stoll(length));
  } else {
    soup_server_message_set_response(msg, head.content_type.c_str(), SOUP_MEMORY_COPY,
                                     reinterpret_cast<const char*>(head.body.data()), head.body.size());
  }
  soup_server_message_unpause(msg);
}

}  // namespace

struct MediaServer::Impl {
  std::shared_ptr<const capability::AssetScope> scope;
  ipc::TaskPool& pool;
  SoupServer* server = nullptr;
  GTlsCertificate* tls = nullptr;
  std::string cert_pem;
  std::string token;
  uint16_t port = 0;
  std::atomic<uint64_t> admitted{0};
  // Raw answers waiting for their one fetch, by the id in their address.
  struct Offer {
    std::vector<uint8_t> bytes;
    guint expiry = 0;  // the main-loop source that drops it
  };
  std::map<std::string, Offer, std::less<>> offers;

  Impl(std::shared_ptr<const capability::AssetScope> s, ipc::TaskPool& p) : scope(std::move(s)), pool(p) {}

  static void OnRequest(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data);
  // Answers "/raw-<id>" from the offers; false for any other path.
  bool ServeOffer(SoupServerMessage* msg, std::string_view path);
};

bool MediaServer::Impl::ServeOffer(SoupServerMessage* msg, std::string_view path) {
  constexpr std::string_view kPrefix = "/raw-";
  if (path.substr(0, kPrefix.size()) != kPrefix) return false;
  auto it = offers.find(path.substr(kPrefix.size()));
  if (it == offers.end()) {
    SetText(msg, 404, "not found");
    return true;
  }
  if (std::string_view(soup_server_message_get_method(msg)) != "GET") {
    soup_message_headers_append(soup_server_message_get_response_headers(msg), "Allow", "GET");
    SetText(msg, 405, "media requests must use GET");
    return true;
  }
  // Served once: the bytes move into the answer without a copy.
  auto* owned = new std::vector<uint8_t>(std::move(it->second.bytes));
  g_source_remove(it->second.expiry);
  offers.erase(it);
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::vector<uint8_t>*>(p); }, owned);
  soup_server_message_set_status(msg, 200, nullptr);
  SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
  soup_message_headers_replace(out, "Content-Type", "application/octet-stream");
  soup_message_headers_replace(out, "Cache-Control", "no-store");
  soup_message_body_append_bytes(soup_server_message_get_response_body(msg), bytes);
  g_bytes_unref(bytes);
  return true;
}

void MediaServer::Impl::OnRequest(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
  soup_message_headers_append(out, "Access-Control-Allow-Origin", kPageOrigin);
  soup_message_headers_append(out, "Access-Control-Expose-Headers", "Content-Range, Accept-Ranges, Content-Length");
  const char* request_path = g_uri_get_path(soup_server_message_get_uri(msg));
  if (self->ServeOffer(msg, request_path)) return;
  // Nothing is looked at before the token matched.
  auto rest = capability::MediaRequestAssetPath(request_path, self->token);
  if (!rest) {
    SetText(msg, 404, "not found");
    return;
  }
  std::string method = soup_server_message_get_method(msg);
  if (method != "GET" && method != "HEAD") {
    soup_message_headers_append(out, "Allow", "GET, HEAD");
    SetText(msg, 405, "media requests must use GET");
    return;
  }
  ++self->admitted;
  const char* range = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Range");

  auto t = std::make_shared<Transfer>();
  t->msg = SOUP_SERVER_MESSAGE(g_object_ref(msg));
  t->pool = &self->pool;
  t->finished_id = g_signal_connect_data(
      msg, "finished", G_CALLBACK(+[](SoupServerMessage*, gpointer ref) { Finish(*static_cast<TransferRef*>(ref)); }),
      NewRef(t), DeleteRef, GConnectFlags(0));
  t->wrote_id = g_signal_connect_data(
      msg, "wrote-chunk",
      G_CALLBACK(+[](SoupServerMessage*, gpointer ref) { ReadNext(*static_cast<TransferRef*>(ref)); }), NewRef(t),
      DeleteRef, GConnectFlags(0));
  soup_server_message_pause(msg);

  self->pool.Submit([scope = self->scope, t, method, path = std::string(*rest), range = std::string(range ? range : "")]() mutable {
    // The file is checked and opened here, off the UI thread; a player's
    // open range is answered whole, as a stream.
    capability::AssetPlan plan =
        capability::PlanAsset(*scope, method, path, range, std::numeric_limits<uint64_t>::max());
    GBytes* first = nullptr;
    if (plan.source) {
      int fd = open(plan.source->file.c_str(), O_RDONLY | O_CLOEXEC);
      uint64_t n = std::min(plan.source->count, kMediaChunkBytes);
      if (fd >= 0 && n > 0) first = ReadPiece(fd, plan.source->first, n);
      if (fd < 0 || (n > 0 && !first)) {
        if (fd >= 0) close(fd);
        std::string text = capability::kAssetUnreadable + plan.source->file.string();
        plan = {{500, "text/plain; charset=utf-8", {}, std::vector<uint8_t>(text.begin(), text.end())}, {}};
      } else {
        t->fd = fd;
      }
    }
    PostToMainThread([t = std::move(t), plan = std::move(plan), first]() mutable { Begin(t, std::move(plan), first); });
  });
}

MediaServer::MediaServer(std::shared_ptr<const capability::AssetScope> scope, ipc::TaskPool& pool)
    : impl_(std::make_unique<Impl>(std::move(scope), pool)) {}

MediaServer::~MediaServer() {
  for (auto& [id, offer] : impl_->offers) g_source_remove(offer.expiry);
  if (impl_->server) {
    soup_server_disconnect(impl_->server);
    g_object_unref(impl_->server);
  }
  if (impl_->tls) g_object_unref(impl_->tls);
}

bool MediaServer::running() const { return impl_->server != nullptr; }
uint16_t MediaServer::port() const { return impl_->port; }
GTlsCertificate* MediaServer::certificate() const { return impl_->tls; }
const std::string& MediaServer::certificate_pem() const { return impl_->cert_pem; }
uint64_t MediaServer::admitted() const { return impl_->admitted.load(); }

std::string MediaServer::OfferBytes(std::vector<uint8_t> bytes, unsigned keep_ms) {
  std::string id = capability::NewMediaToken();
  struct Expiry {
    Impl* impl;
    std::string id;
  };
  // An offer still there when its time is up is dropped; the server removes
  // the pending timers when it goes.
  Impl::Offer& offer = impl_->offers[id];
  offer.bytes = std::move(bytes);
  offer.expiry = g_timeout_add_full(G_PRIORITY_DEFAULT, keep_ms,
                     [](gpointer data) -> gboolean {
                       auto* e = static_cast<Expiry*>(data);
                       e->impl->offers.erase(e->id);
                       return G_SOURCE_REMOVE;
                     },
                     new Expiry{impl_.get(), id}, [](gpointer data) { delete static_cast<Expiry*>(data); });
  return "https://127.0.0.1:" + std::to_string(impl_->port) + "/raw-" + id;
}

size_t MediaServer::pending_offers() const { return impl_->offers.size(); }

std::string MediaServer::AddressOf(std::string_view path) const {
  return capability::MediaAddress(impl_->port, impl_->token, path);
}

Status MediaServer::Start() {
  if (impl_->server) return Ok();
  if (!g_tls_backend_supports_tls(g_tls_backend_get_default())) {
    return Err("media server unavailable: no TLS support (glib-networking is missing)");
  }
  std::string token = capability::NewMediaToken();
  if (token.empty()) return Err("media server unavailable: no random source");
  auto cert = MakeLoopbackCertificate();
  if (!cert.ok()) return Err("media server unavailable: " + cert.error());
  std::string pem = cert->cert_pem + cert->key_pem;
  GError* error = nullptr;
  GTlsCertificate* tls = g_tls_certificate_new_from_pem(pem.c_str(), static_cast<gssize>(pem.size()), &error);
  // The key lives on only inside the TLS backend.
  sodium_memzero(pem.data(), pem.size());
  sodium_memzero(cert->key_pem.data(), cert->key_pem.size());
  if (!tls) {
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    return Err("media server unavailable: " + text);
  }
  SoupServer* server = soup_server_new("tls-certificate", tls, nullptr);
  soup_server_add_handler(server, nullptr, &Impl::OnRequest, impl_.get(), nullptr);
  if (!soup_server_listen_local(server, 0, SoupServerListenOptions(SOUP_SERVER_LISTEN_IPV4_ONLY | SOUP_SERVER_LISTEN_HTTPS),
                                &error)) {
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    g_object_unref(server);
    g_object_unref(tls);
    return Err("media server unavailable: " + text);
  }
  GSList* uris = soup_server_get_uris(server);
  uint16_t port = uris ? static_cast<uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data))) : 0;
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  impl_->server = server;
  impl_->tls = tls;
  impl_->cert_pem = cert->cert_pem;
  impl_->token = std::move(token);
  impl_->port = port;
  return Ok();
}

}  // namespace orva::webview
