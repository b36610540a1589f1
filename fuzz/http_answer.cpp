// The HTTP client's answer handling. A loopback server answers every
// connection with the input's bytes (status line, headers, chunked bodies,
// content encodings, redirects back to itself); the client fetches from it.
// Redirects to anything but loopback are refused, so nothing leaves the
// machine. First byte: bit 0 asks for decoded bodies, bit 1 sends HEAD.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "fuzz_support.h"
#include "net/http_client.h"
#include "net/url.h"

using namespace orva::net;

namespace {

class AnswerServer {
 public:
  AnswerServer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd_, 16) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      orva::fuzz::Fail("loopback server", "");
    }
    port_ = ntohs(addr.sin_port);
    std::thread([this] { Serve(); }).detach();
  }
  int port() const { return port_; }
  void SetAnswer(std::string answer) {
    std::lock_guard<std::mutex> lock(mu_);
    answer_ = std::move(answer);
  }

 private:
  void Serve() {
    for (;;) {
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      // Reads the request head, then answers and closes.
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      std::string answer;
      {
        std::lock_guard<std::mutex> lock(mu_);
        answer = answer_;
      }
      size_t done = 0;
      while (done < answer.size()) {
        ssize_t n = send(c, answer.data() + done, answer.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      shutdown(c, SHUT_WR);
      // Lets the client read everything before the close.
      while (recv(c, buf, sizeof buf, 0) > 0) {
      }
      close(c);
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::mutex mu_;
  std::string answer_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static AnswerServer* server = [] {
    signal(SIGPIPE, SIG_IGN);
    return new AnswerServer();
  }();
  if (size == 0) return 0;
  server->SetAnswer(std::string(reinterpret_cast<const char*>(data + 1), size - 1));

  ClientOptions options;
  options.connect_timeout = std::chrono::seconds(2);
  options.read_timeout = std::chrono::seconds(2);
  options.overall_timeout = std::chrono::seconds(5);
  options.proxy.mode = ProxyMode::kDirect;
  options.max_redirects = 3;
  options.decode_body = data[0] & 1;
  options.redirect_proxy = [](const std::string& url) -> orva::Result<ProxySetting> {
    if (!IsLoopbackUrl(url)) return orva::Err("not loopback");
    return ProxySetting{ProxyMode::kDirect, ""};
  };
  HttpClient client(options);
  HttpRequest request;
  request.method = data[0] & 2 ? "HEAD" : "GET";
  request.url = "http://127.0.0.1:" + std::to_string(server->port()) + "/start";
  HttpResponse response;
  SendResult result = client.Fetch(request, &response, 1 << 20);
  if (result.outcome == SendOutcome::kDone) {
    if (response.status < 100 || response.status > 999) orva::fuzz::Fail("status out of range", std::to_string(response.status));
    for (const auto& [name, value] : response.headers) {
      for (char ch : name) {
        if (ch >= 'A' && ch <= 'Z') orva::fuzz::Fail("header name not lower case", name);
      }
    }
  }
  return 0;
}
