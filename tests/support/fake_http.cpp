/*
 * Loopback servers for tests, each accepting on a thread of its own and serving every connection
 * on a further thread. The HTTP fake parses one request per connection, records it, then lets the
 * handler write the raw answer; the SOCKS5 fake notes the wanted destination and relays bytes to a
 * fixed local port. Workers share the recorded lists with the test under `mu_`. Destructors set
 * `stopping_`, which the polling loops look at about every 50 ms, then join the accept thread
 * before the workers and close the listening socket last. Tinyproxy is instead a child process,
 * driven by a config file and a signal.
 */
#include "support/fake_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace orva::testing {
namespace {

// The port in `addr` stays 0, so the kernel picks a free one and getsockname reads it back.
// Clients can connect as soon as this returns, even before a thread accepts: they wait in the
// backlog.
int Listen(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  listen(fd, 64);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin_port);
  return fd;
}

// Accepts until `stopping`; polls so that the destructor can end the loop.
template <class F>
void AcceptLoop(int listen_fd, std::atomic<bool>& stopping, F on_accept) {
  while (!stopping) {
    pollfd p{listen_fd, POLLIN, 0};
    // A timeout (0) or an interrupted poll (-1) goes back to the `stopping` check; accepting
    // without the poll would block until another client came.
    if (poll(&p, 1, 50) <= 0) continue;
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) on_accept(fd);
  }
}

// False means end of stream as well as a read error; otherwise `buf` has grown by 1 to 65536
// bytes.
bool ReadSome(int fd, std::string& buf) {
  char tmp[65536];
  ssize_t n = read(fd, tmp, sizeof tmp);
  if (n <= 0) return false;
  buf.append(tmp, size_t(n));
  return true;
}

std::string Lower(std::string s) {
  for (char& c : s) c = char(tolower(static_cast<unsigned char>(c)));
  return s;
}

bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a peer that has
    // gone into a false result instead of a SIGPIPE that would end the test process.
    ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

}  // namespace

// Only the stored names are lowered, so `lower_name` must already be in lower case. Of repeated
// headers the first wins; Count tells how many there were.
std::string FakeRequest::Header(const std::string& lower_name) const {
  for (const auto& [n, v] : headers) {
    if (Lower(n) == lower_name) return v;
  }
  return "";
}

int FakeRequest::Count(const std::string& lower_name) const {
  int count = 0;
  for (const auto& [n, v] : headers) count += Lower(n) == lower_name;
  return count;
}

bool FakeConnection::Write(const std::string& bytes) {
  return WriteAll(fd_, bytes.data(), bytes.size());
}

bool FakeConnection::WaitClosed(int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 20) > 0) {
      char c;
      // The peek tells a close (0 or an error) from data without consuming it. Data is then
      // drained, since a close shows only once the bytes before it have been read.
      if (recv(fd_, &c, 1, MSG_PEEK) <= 0) return true;
      std::string drain;
      ReadSome(fd_, drain);
    }
  }
  return false;
}

FakeHttpServer::FakeHttpServer(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = Listen(&port_);
  // Started in the body, not the initializer list: the thread uses `mu_` and `workers_`, which are
  // declared after `accept_thread_` and so are built later. `port_` is also set by then.
  accept_thread_ = std::thread([this] {
    AcceptLoop(listen_fd_, stopping_, [this](int fd) {
      // Counts accepted connections, including those that never send a complete request.
      ++connections_;
      std::lock_guard lock(mu_);
      workers_.emplace_back([this, fd] { Serve(fd); });
    });
  });
}

FakeHttpServer::~FakeHttpServer() {
  stopping_ = true;
  // Once this join returns nothing adds to `workers_`, so the swap below catches every worker.
  accept_thread_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mu_);
    // The joins run without the lock because Serve takes `mu_` to record its request; joining
    // while holding it could deadlock.
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
  close(listen_fd_);
}

std::string FakeHttpServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<FakeRequest> FakeHttpServer::requests() {
  std::lock_guard lock(mu_);
  return requests_;
}

bool FakeHttpServer::WaitRequests(size_t n, int ms) {
  std::unique_lock lock(mu_);
  // The predicate is checked before the first wait, so requests that came in earlier count too.
  // False means `ms` passed with fewer than `n`.
  return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return requests_.size() >= n; });
}

std::string FakeHttpServer::Response(int status, const std::string& content_type,
                                     const std::string& body,
                                     const std::vector<std::string>& extra_headers) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
  if (!content_type.empty()) out += "Content-Type: " + content_type + "\r\n";
  for (const auto& h : extra_headers) out += h + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  return out + body;
}

// Owns `fd` and closes it at the end; the FakeConnection given to the handler only borrows it. A
// connection that ends before the blank line after the headers is neither recorded nor handled.
void FakeHttpServer::Serve(int fd) {
  std::string buf;
  size_t head_end;
  while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (stopping_ || poll(&p, 1, 50) < 0) break;
    if (p.revents && !ReadSome(fd, buf)) break;
  }
  if (head_end != std::string::npos) {
    FakeRequest req;
    std::string head = buf.substr(0, head_end);
    size_t line_end = head.find("\r\n");
    std::string first = head.substr(0, line_end);
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 6 - 3 - 1 = 2
    // characters "/a".
    size_t a = first.find(' '), b = first.rfind(' ');
    req.method = first.substr(0, a);
    req.target = first.substr(a + 1, b - a - 1);
    // Without a line break the head is the request line alone, and the header loop is skipped.
    size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      size_t e = head.find("\r\n", pos);
      if (e == std::string::npos) e = head.size();
      std::string line = head.substr(pos, e - pos);
      size_t colon = line.find(':');
      if (colon != std::string::npos) {
        size_t v = colon + 1;
        while (v < line.size() && line[v] == ' ') ++v;
        req.headers.emplace_back(line.substr(0, colon), line.substr(v));
      }
      pos = e + 2;
    }
    // Reads do not stop at the blank line, so the start of the body may already be in `buf`. Only
    // what Content-Length still lacks is read below; without that header nothing more is.
    req.body = buf.substr(head_end + 4);
    size_t want = 0;
    std::string cl = req.Header("content-length");
    if (!cl.empty()) want = std::stoul(cl);
    while (req.body.size() < want && ReadSome(fd, req.body)) {
    }
    {
      std::lock_guard lock(mu_);
      // Recorded before the handler runs, so WaitRequests can return while the answer is still
      // being written. The lock is released first, which lets a handler call requests().
      requests_.push_back(req);
    }
    cv_.notify_all();
    FakeConnection conn(fd);
    handler_(req, conn);
  }
  shutdown(fd, SHUT_WR);
  close(fd);
}

FakeSocks5::FakeSocks5(int target_port) : target_port_(target_port) {
  listen_fd_ = Listen(&port_);
  accept_thread_ = std::thread([this] {
    AcceptLoop(listen_fd_, stopping_, [this](int fd) {
      std::lock_guard lock(mu_);
      workers_.emplace_back([this, fd] { Serve(fd); });
    });
  });
}

FakeSocks5::~FakeSocks5() {
  stopping_ = true;
  accept_thread_.join();
  // No lock is needed to walk `workers_`: its only writer, the accept thread, has ended.
  for (auto& t : workers_) t.join();
  close(listen_fd_);
}

std::vector<std::string> FakeSocks5::destinations() {
  std::lock_guard lock(mu_);
  return destinations_;
}

void FakeSocks5::Serve(int fd) {
  // Exactly `n` bytes, or an empty string when the stream ends early.
  auto read_n = [&](size_t n) {
    std::string out(n, '\0');
    size_t got = 0;
    while (got < n) {
      ssize_t r = read(fd, out.data() + got, n - got);
      if (r <= 0) return std::string();
      got += size_t(r);
    }
    return out;
  };
  std::string hello = read_n(2);
  if (hello.size() == 2 && hello[0] == 5) {
    read_n(static_cast<unsigned char>(hello[1]));
    // The length is passed explicitly because the reply contains a zero byte, as does the longer
    // one below.
    WriteAll(fd, "\x05\x00", 2);
    std::string req = read_n(4);
    std::string dest;
    if (req.size() == 4) {
      if (req[3] == 1) {
        std::string a = read_n(4);
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, a.data(), text, sizeof text);
        dest = text;
      } else if (req[3] == 3) {
        std::string len = read_n(1);
        dest = read_n(static_cast<unsigned char>(len[0]));
      }
      std::string port = read_n(2);
      // The port comes high byte first: 0x01 0xBB gives 256 + 187 = 443. The unsigned casts keep
      // bytes above 127 from turning negative.
      dest += ":" + std::to_string((static_cast<unsigned char>(port[0]) << 8) |
                                   static_cast<unsigned char>(port[1]));
      {
        std::lock_guard lock(mu_);
        // Noted before connecting, so a destination is listed even when the target port refuses.
        destinations_.push_back(dest);
      }
      int up = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(uint16_t(target_port_));
      if (connect(up, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        WriteAll(fd, "\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x00", 10);
        pollfd p[2] = {{fd, POLLIN, 0}, {up, POLLIN, 0}};
        char buf[65536];
        while (!stopping_ && poll(p, 2, 50) >= 0) {
          bool done = false;
          for (int i = 0; i < 2; ++i) {
            if (!p[i].revents) continue;
            ssize_t n = read(p[i].fd, buf, sizeof buf);
            // `1 - i` is the other end of the relay. `done` is acted on only after both ends were
            // looked at, so bytes ready on one side still pass when the other closes in the same
            // round.
            if (n <= 0 || !WriteAll(p[1 - i].fd, buf, size_t(n))) done = true;
          }
          if (done) break;
        }
      }
      close(up);
    }
  }
  close(fd);
}

int ClosedPort() {
  int port;
  int fd = Listen(&port);
  close(fd);
  return port;
}

bool PortListening(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(uint16_t(port));
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// The config stream is a temporary, closed at the end of its statement, so the file is complete
// before the child starts. The wait makes up to 200 tries 10 ms apart and then returns either way;
// Listening() tells whether the proxy came up.
Tinyproxy::Tinyproxy(int upstream_port) {
  port_ = ClosedPort();
  std::ofstream(dir_ / "conf") << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 30\n"
                               << "LogFile \"" << (dir_ / "log").string() << "\"\n"
                               << "LogLevel Info\nMaxClients 10\n"
                               << "Upstream http 127.0.0.1:" << upstream_port << "\n";
  pid_ = fork();
  if (pid_ == 0) {
    execlp("tinyproxy", "tinyproxy", "-d", "-c", (dir_ / "conf").c_str(), nullptr);
    // Reached only when exec fails; _exit skips the exit handlers and stream buffers copied from
    // the parent.
    _exit(127);
  }
  // Ready once its port accepts connections.
  for (int i = 0; i < 200 && !Listening(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Tinyproxy::~Tinyproxy() {
  kill(pid_, SIGTERM);
  // Waiting reaps the child and ensures it has ended before `dir_`, destroyed after this body,
  // removes its config and log.
  waitpid(pid_, nullptr, 0);
}

std::string Tinyproxy::Log() const {
  std::ifstream in(dir_ / "log");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace orva::testing
