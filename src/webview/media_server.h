// The loopback media server: the web view's media player (GStreamer) loads
// no custom scheme, so local audio and video play from
// https://127.0.0.1:<port>/<token>/<percent-encoded absolute path>.
//
// - HTTPS because the page's content security policy admits `https:` media
//   but no plain http on 127.0.0.1. The certificate and its key are new at
//   each start, made in memory; the web view is told to accept exactly that
//   certificate for 127.0.0.1 (certificate checks stay on everywhere else).
// - Any local process can reach the port: the first path segment is a
//   per-run random token, and a request without it gets 404 and reads
//   nothing. Only GET and HEAD are served.
// - Files are served by the asset protocol's rule (capability::PlanAsset with
//   the same AssetScope as asset://), with byte ranges. A body is streamed in
//   chunks read on the task pool: one chunk per transfer is held at a time,
//   and the UI thread never waits for the disk.
// - Large raw answers of the command bridge travel here too (OfferBytes):
//   the web view hands a custom scheme's body to the page in small pieces,
//   and a loopback HTTPS fetch is several times faster. Each offer has its
//   own random address, is served once, and is dropped after a minute when
//   nobody fetched it.
//
// Threading: Start and the accessors run on the main (UI) thread; the server
// is served by the main loop.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "capability/asset_protocol.h"
#include "base/result.h"
#include "ipc/task_pool.h"

typedef struct _GTlsCertificate GTlsCertificate;

namespace orva::webview {

// Bytes read from a file for one piece of a streamed body.
inline constexpr uint64_t kMediaChunkBytes = 512 * 1024;

class MediaServer {
 public:
  MediaServer(std::shared_ptr<const capability::AssetScope> scope, ipc::TaskPool& pool);
  ~MediaServer();

  // Listens on 127.0.0.1 at an ephemeral port with a new certificate, key
  // and token. Does nothing when it runs already.
  Status Start();
  bool running() const;

  uint16_t port() const;
  // The address of an absolute path (the server checks the scope at each
  // request, not here).
  std::string AddressOf(std::string_view path) const;
  // The server's certificate (owned by the server), and as PEM.
  GTlsCertificate* certificate() const;
  const std::string& certificate_pem() const;

  // Requests that carried the token and so reached the asset rule.
  uint64_t admitted() const;

  // An address that answers `bytes` once (GET, 200, application/octet-stream)
  // and then 404; dropped unfetched after `keep_ms`. The server must run.
  std::string OfferBytes(std::vector<uint8_t> bytes, unsigned keep_ms = 60000);
  // Offers not yet fetched nor dropped.
  size_t pending_offers() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace orva::webview
