// Gateway figures: gated_fetch throughput of a 200 MiB body against curl on
// the same loopback server, and the added latency of a small request.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/command_table.h"
#include "ipc/dispatcher.h"
#include "net/gated_fetch.h"

namespace {

using Clock = std::chrono::steady_clock;
// 200 x 1,048,576 = 209,715,200 bytes; the unsigned literal keeps the shift out of signed
// arithmetic.
constexpr size_t kBigBody = 200u << 20;

// Serves GET /big (200 MiB octet-stream) and GET /small (64 bytes).
class BenchServer {
 public:
  // One MiB of filler is enough for any body, since Serve sends the same buffer again and again.
  BenchServer() : body_(1 << 20, 'x') {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 128);
    socklen_t len = sizeof a;
    // The port in the address was left at zero, so the system picked a free one at bind; this
    // reads it back for Url.
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started last, because Loop and Serve use the socket and body_, which must be ready by then.
    thread_ = std::thread([this] { Loop(); });
  }
  // The order matters: Loop sees the flag after its current poll, at most about 50 ms later, and
  // the socket is closed only once that thread has ended and can no longer poll it.
  ~BenchServer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::string Url(const char* path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  void Loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The timeout exists so that stop_ is looked at regularly even when nobody connects.
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept(fd_, nullptr, nullptr);
      // Each connection gets its own thread, so a long /big transfer does not hold up the next
      // accept.
      if (c >= 0) std::thread([this, c] { Serve(c); }).detach();
    }
  }
  void Serve(int c) {
    std::string head;
    char buf[4096];
    // Reads until the blank line that ends the request head, which may arrive in several pieces;
    // end of stream or an error ends the wait too.
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) break;
      head.append(buf, size_t(n));
    }
    bool big = head.find("GET /big") == 0;
    size_t total = big ? kBigBody : 64;
    std::string h = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                    std::to_string(total) + "\r\nConnection: close\r\n\r\n";
    // MSG_NOSIGNAL turns a client that has hung up into an error return instead of a SIGPIPE that
    // would end the whole benchmark.
    send(c, h.data(), h.size(), MSG_NOSIGNAL);
    while (total > 0) {
      size_t n = std::min(total, body_.size());
      ssize_t w = send(c, body_.data(), n, MSG_NOSIGNAL);
      if (w <= 0) break;
      // A send may take fewer bytes than offered, so only w is subtracted. The next send can
      // restart at the front of body_ because all its bytes are the same.
      total -= size_t(w);
    }
    close(c);
  }
  std::string body_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Counts what reaches the page, as the window's bridge would receive it.
class CountingSink : public orva::ipc::EventSink {
 public:
  void Emit(const std::string&, const std::string&) override {}
  void SendChannel(uint64_t, const std::string& m) override { bytes += m.size(); }
  // Atomic, so the sum holds whichever thread delivers the messages.
  std::atomic<size_t> bytes{0};
};

// The dispatcher's initializer uses pool, so pool must be declared before it.
struct Host {
  std::shared_ptr<CountingSink> sink = std::make_shared<CountingSink>();
  orva::ipc::TaskPool pool;
  orva::ipc::Dispatcher dispatcher{orva::app::CommandTable(), orva::ipc::AppHandle{}, pool};

  // Blocks until the command has answered and returns the error text, which main takes as a
  // failure when it is not empty. The respond callback refers to the local promise, which lives
  // until the wait below is over. It must run just once, since a second set_value throws.
  std::string Fetch(const std::string& id, const std::string& url) {
    std::promise<std::string> done;
    orva::ipc::Request req;
    req.command = "gated_fetch";
    req.payload.object = {{"requestId", id}, {"url", url}, {"headers", orva::Json::array()},
                          {"onEvent", "__CHANNEL__:1"}};
    req.sink = sink;
    req.respond = [&](orva::ipc::Reply r) { done.set_value(r.is_error() ? r.error() : ""); };
    dispatcher.DispatchCommand(std::move(req));
    // The promise stores its value, so an answer given before this line is not lost.
    return done.get_future().get();
  }
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The time includes starting the shell and curl, which matters little for a 200 MiB body. A failed
// run gives -1, which main leaves out of the minimum.
double CurlCliSeconds(const std::string& url) {
  auto t = Clock::now();
  std::string cmd = "curl -s -o /dev/null '" + url + "'";
  if (std::system(cmd.c_str()) != 0) return -1;
  return Seconds(Clock::now() - t);
}

// Must report the full size: libcurl takes any other count as a write error and aborts the
// transfer.
size_t Discard(char*, size_t s, size_t n, void*) { return s * n; }

// A new handle for each call means no connection is reused, so every sample pays for its own
// connect. Set-up and clean-up of the handle stay outside the timed span.
double LibcurlSeconds(const std::string& url) {
  CURL* e = curl_easy_init();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, Discard);
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  auto t = Clock::now();
  curl_easy_perform(e);
  double s = Seconds(Clock::now() - t);
  curl_easy_cleanup(e);
  return s;
}

// Needs at least one sample; there is no check for an empty list.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  BenchServer server;
  Host host;
  const double mib = double(kBigBody) / (1 << 20);

  // Throughput: best of three each.
  double curl_best = 1e9, gated_best = 1e9;
  for (int i = 0; i < 3; ++i) {
    double c = CurlCliSeconds(server.Url("/big"));
    if (c > 0) curl_best = std::min(curl_best, c);
    auto t = Clock::now();
    std::string err = host.Fetch("big-" + std::to_string(i), server.Url("/big"));
    if (!err.empty()) {
      std::printf("gated_fetch failed: %s\n", err.c_str());
      return 1;
    }
    gated_best = std::min(gated_best, Seconds(Clock::now() - t));
  }
  std::printf("200 MiB body: curl -o /dev/null %.0f MiB/s, gated_fetch %.0f MiB/s, ratio %.2f (goal >= 0.90)\n",
              mib / curl_best, mib / gated_best, curl_best / gated_best);

  // The gateway alone, its messages counted but sent nowhere: what the
  // command costs without the dispatcher and the channel.
  double text_best = 1e9;
  for (int i = 0; i < 3; ++i) {
    size_t sent = 0;
    orva::net::EventSender send = [&](const orva::Json& m) {
      // The message is dumped although only its length is used, so the cost of making JSON text
      // stays in the figure.
      sent += m.dump().size();
      return orva::Ok();
    };
    orva::net::TextSender send_text = [&](const std::string& text) {
      sent += text.size();
      return orva::Ok();
    };
    // Created anew for each round, so the fixed request id meets no state from the round before.
    orva::net::RequestRegistry registry;
    orva::net::GatedFetchInput in;
    in.request_id = "text";
    in.url = server.Url("/big");
    auto t = Clock::now();
    auto st = orva::net::RunGatedFetch(in, send, registry, send_text);
    if (st.ok()) text_best = std::min(text_best, Seconds(Clock::now() - t));
  }
  std::printf("200 MiB body, gateway alone: %.0f MiB/s, ratio %.2f\n", mib / text_best, curl_best / text_best);

  // Small requests: median over 300 each, against libcurl in this process
  // (the curl tool's own start-up would hide the difference).
  std::vector<double> base, gated;
  // The two kinds of request alternate, so that a change in the machine's load falls on both.
  for (int i = 0; i < 300; ++i) {
    base.push_back(LibcurlSeconds(server.Url("/small")));
    auto t = Clock::now();
    host.Fetch("small-" + std::to_string(i), server.Url("/small"));
    gated.push_back(Seconds(Clock::now() - t));
  }
  // Difference of the two medians, from seconds to milliseconds: 0.0010 s against 0.0004 s gives
  // 0.6 ms.
  double added_ms = (Median(gated) - Median(base)) * 1000;
  std::printf("small request: libcurl median %.3f ms, gated_fetch median %.3f ms, added %.3f ms (goal <= 1 ms)\n",
              Median(base) * 1000, Median(gated) * 1000, added_ms);
  return 0;
}
