// Loopback fakes for the gateway tests: a small HTTP/1.1 server whose
// handler writes raw bytes, a SOCKS5 proxy that sends every connection to
// one loopback port (both record what came), and a real tinyproxy. All
// listen on 127.0.0.1 only.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace orva::testing {

struct FakeRequest {
  std::string method;
  std::string target;  // as on the request line (absolute for proxy requests)
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  std::string body;
  std::string Header(const std::string& lower_name) const;  // "" when missing
  int Count(const std::string& lower_name) const;
};

// One accepted connection, for the handler to answer on.
class FakeConnection {
 public:
  explicit FakeConnection(int fd) : fd_(fd) {}
  bool Write(const std::string& bytes);
  // Waits until the peer closes (or `ms` passes); true when it closed.
  bool WaitClosed(int ms);
  int fd() const { return fd_; }

 private:
  int fd_;
};

class FakeHttpServer {
 public:
  using Handler = std::function<void(const FakeRequest&, FakeConnection&)>;
  explicit FakeHttpServer(Handler handler);
  ~FakeHttpServer();

  int port() const { return port_; }
  std::string Url(const std::string& path = "/") const;
  std::vector<FakeRequest> requests();
  int connections() const { return connections_.load(); }
  // Waits until `n` requests have come in.
  bool WaitRequests(size_t n, int ms);

  // A complete response with Content-Length.
  static std::string Response(int status, const std::string& content_type,
                              const std::string& body,
                              const std::vector<std::string>& extra_headers = {});

 private:
  void Serve(int fd);

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread accept_thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<FakeRequest> requests_;
  std::vector<std::thread> workers_;
};

// SOCKS5 (no authentication, CONNECT only). Records the requested
// destination ("host:port") and connects to 127.0.0.1:`target_port`.
class FakeSocks5 {
 public:
  explicit FakeSocks5(int target_port);
  ~FakeSocks5();
  int port() const { return port_; }
  std::vector<std::string> destinations();

 private:
  void Serve(int fd);
  int target_port_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread accept_thread_;
  std::mutex mu_;
  std::vector<std::string> destinations_;
  std::vector<std::thread> workers_;
};

// A port on 127.0.0.1 with nothing listening.
int ClosedPort();

// True when something accepts connections on 127.0.0.1:`port`.
bool PortListening(int port);

// tinyproxy in the foreground on a free loopback port, forwarding everything
// to the upstream 127.0.0.1:`upstream_port`; ready once its port accepts
// connections, ended when the object goes.
class Tinyproxy {
 public:
  explicit Tinyproxy(int upstream_port);
  ~Tinyproxy();
  int port() const { return port_; }
  std::string Log() const;
  bool Listening() const { return PortListening(port_); }

 private:
  TempDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace orva::testing
