/*
 * Lets one process per folder and app_id act as the first instance and passes later starts on to
 * it. TryAcquire takes a file lock, which alone decides who is first, then listens on a Unix
 * socket beside it. A thread runs AcceptLoop, which decodes each message, calls on_start_ and
 * answers with one byte. SendHandOver is the other end: it retries until it can connect or its
 * time is up, then sends one message and waits for that byte. Both sides must use the same folder
 * and app_id.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/single_instance.h"

namespace orva::platform {
namespace {

// Wire form: the working folder, then each argument, each ended by a NUL.
std::string Encode(const HandOver& m) {
  std::string out = m.cwd;
  out.push_back('\0');
  for (const auto& a : m.args) {
    out += a;
    out.push_back('\0');
  }
  return out;
}

// Reverses Encode. "/a\0x\0\0" gives cwd "/a" and the arguments "x" and "": the last NUL directly
// follows another, so the empty argument survives. Empty data gives an empty HandOver.
HandOver Decode(const std::string& data) {
  HandOver m;
  size_t pos = 0;
  bool first = true;
  while (pos < data.size()) {
    size_t end = data.find('\0', pos);
    if (end == std::string::npos) end = data.size();
    std::string part = data.substr(pos, end - pos);
    if (first) {
      m.cwd = std::move(part);
      first = false;
    } else {
      m.args.push_back(std::move(part));
    }
    pos = end + 1;
  }
  return m;
}

bool FillAddress(const std::filesystem::path& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof(*addr));
  addr->sun_family = AF_UNIX;
  const std::string& s = path.native();
  // The copy below includes the ending NUL, so the path must be shorter than sun_path: with 108
  // bytes there, 107 is the longest accepted.
  if (s.size() >= sizeof(addr->sun_path)) return false;
  std::memcpy(addr->sun_path, s.c_str(), s.size() + 1);
  return true;
}

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

std::filesystem::path InstanceRuntimeDir() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg && *xdg) return xdg;
  std::filesystem::path dir = "/tmp/orva-" + std::to_string(getuid());
  mkdir(dir.c_str(), 0700);
  return dir;
}

std::unique_ptr<InstanceLock> InstanceLock::TryAcquire(const std::filesystem::path& dir,
                                                       const std::string& app_id,
                                                       std::function<void(HandOver)> on_start,
                                                       std::string* error) {
  auto lock_path = dir / (app_id + ".lock");
  int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) {
    if (error) *error = Errno(("cannot open " + lock_path.string()).c_str());
    return nullptr;
  }
  // The kernel drops this lock when its holder dies, so a leftover lock file does not block the
  // next start. On a null result, an empty error text means the lock was taken, while a filled one
  // means the file could not be opened.
  if (flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    if (error) error->clear();  // another instance runs
    close(lock_fd);
    return nullptr;
  }
  // Holding the lock, any socket left by an instance that crashed is stale.
  auto socket_path = dir / (app_id + ".sock");
  unlink(socket_path.c_str());
  sockaddr_un addr;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || !FillAddress(socket_path, &addr) ||
      bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd, 8) != 0) {
    if (error) *error = Errno(("cannot listen on " + socket_path.string()).c_str());
    if (fd >= 0) close(fd);
    // Keep the lock anyway: this process is the first, it only cannot be
    // reached by later starts.
    fd = -1;
  }
  return std::unique_ptr<InstanceLock>(new InstanceLock(lock_fd, fd, socket_path, std::move(on_start)));
}

InstanceLock::InstanceLock(int lock_fd, int listen_fd, std::filesystem::path socket_path,
                           std::function<void(HandOver)> on_start)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)),
      on_start_(std::move(on_start)) {
  // Started in the body, once the members above are set. on_start_ runs on this thread, not on the
  // one that called TryAcquire.
  if (listen_fd_ >= 0) thread_ = std::thread([this] { AcceptLoop(); });
}

InstanceLock::~InstanceLock() {
  if (listen_fd_ >= 0) {
    shutdown(listen_fd_, SHUT_RDWR);  // wakes the blocked accept
    thread_.join();
    close(listen_fd_);
    // Removed while the lock is still held; after its release, this could delete the socket of the
    // next first instance.
    unlink(socket_path_.c_str());
  }
  close(lock_fd_);
}

void InstanceLock::AcceptLoop() {
  while (true) {
    int conn = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // shut down
    }
    // A peer that sends nothing must not hold up the next start for long.
    timeval tv{2, 0};
    setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    std::string data;
    char buf[4096];
    bool complete = false;
    // Stops at about 1 MiB. A message cut off here, by the time-out or by an error leaves
    // `complete` false and is dropped without an answer, so its sender reports failure.
    while (data.size() < (1u << 20)) {
      ssize_t n = read(conn, buf, sizeof(buf));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        complete = n == 0;
        break;
      }
      data.append(buf, static_cast<size_t>(n));
    }
    if (complete) {
      on_start_(Decode(data));
      // Sent after on_start_ returns, so a slow callback also uses up the sender's waiting time.
      const char ack = 1;
      (void)!write(conn, &ack, 1);
    }
    close(conn);
  }
}

bool InstanceLock::SendHandOver(const std::filesystem::path& dir, const std::string& app_id,
                                const HandOver& message, std::chrono::milliseconds timeout) {
  sockaddr_un addr;
  if (!FillAddress(dir / (app_id + ".sock"), &addr)) return false;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  const std::string data = Encode(message);
  while (true) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
      size_t sent = 0;
      while (sent < data.size()) {
        ssize_t n = write(fd, data.data() + sent, data.size() - sent);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      // Ends the message: the reader accepts it only on seeing the end of the stream, while this
      // side stays open for the answer.
      shutdown(fd, SHUT_WR);
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // At least 100 ms, because a zero time-out would mean waiting without limit. With 2500 ms
      // left, 2500000 microseconds are split into 2 s and 500000 microseconds.
      timeval tv{0, static_cast<suseconds_t>(std::max<long>(left.count(), 100) * 1000)};
      tv.tv_sec = tv.tv_usec / 1000000;
      tv.tv_usec %= 1000000;
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
      char ack = 0;
      bool ok = sent == data.size() && read(fd, &ack, 1) == 1;
      close(fd);
      return ok;
    }
    close(fd);
    // The first instance holds the lock but may not listen yet.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace orva::platform
