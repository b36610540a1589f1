/*
 * Reads a descriptor on its own thread and splits the bytes into UTF-8 lines that Next hands out.
 * Run fills `pending`, take_lines cuts it up, and Push queues the results under mu_. End of input,
 * a failed read, invalid UTF-8 or an overlong line ends the thread, which then sets closed_.
 */
#include "mcp/mcp_line_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "files/text_encoding.h"
#include "base/utf8.h"

namespace orva::mcp {
namespace {

constexpr size_t kReadBuffer = 8192;

}  // namespace

McpStdoutReader::McpStdoutReader(int fd, size_t max_line_bytes) : fd_(fd), max_line_bytes_(max_line_bytes) {
  if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
  thread_ = std::thread([this] { Run(); });
}

McpStdoutReader::~McpStdoutReader() {
  // Closing the write end makes the read end report a hang-up, which wakes the poll in Run;
  // joining first would wait for as long as the writer stays silent.
  if (wake_[1] >= 0) ::close(wake_[1]);
  thread_.join();
  if (wake_[0] >= 0) ::close(wake_[0]);
  if (fd_ >= 0) ::close(fd_);
}

McpStdoutReader::Wait McpStdoutReader::Next(std::chrono::milliseconds limit, std::string& line) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, limit, [&] { return !lines_.empty() || closed_; })) return Wait::kTimedOut;
  // Lines queued before the close are still delivered; kClosed is answered only once the queue is
  // empty.
  if (lines_.empty()) return Wait::kClosed;
  line = std::move(lines_.front());
  lines_.pop_front();
  return Wait::kLine;
}

bool McpStdoutReader::Overlong() {
  std::lock_guard lock(mu_);
  overlong_ = true;
  return false;
}

bool McpStdoutReader::overlong() {
  std::lock_guard lock(mu_);
  return overlong_;
}

void McpStdoutReader::Push(std::string line) {
  std::lock_guard lock(mu_);
  lines_.push_back(std::move(line));
  cv_.notify_all();
}

void McpStdoutReader::Run() {
  std::string pending;
  size_t scanned = 0;  // bytes of `pending` known to hold no "\n"
  char buf[kReadBuffer];
  // Hands on every complete line; false when one is not UTF-8 or the
  // unfinished line outgrew the limit, which ends the reading as a failed
  // read would. Only the bytes that arrived since the last call are searched.
  auto take_lines = [&](bool at_end) {
    size_t start = 0;
    for (size_t nl; (nl = pending.find('\n', scanned)) != std::string::npos; start = scanned = nl + 1) {
      if (nl - start > max_line_bytes_) return Overlong();
      std::string line = pending.substr(start, nl - start);
      // Checked on whole lines, since one read can end in the middle of a multi-byte character.
      if (!base::IsValidUtf8(line)) return false;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      Push(std::move(line));
    }
    // With "ab\ncd" in the buffer, "ab" is pushed, start becomes 3, and "cd" remains with scanned
    // at 2, where the next search begins.
    pending.erase(0, start);
    scanned = pending.size();
    if (pending.size() > max_line_bytes_) return Overlong();
    if (at_end && !pending.empty()) {
      if (!base::IsValidUtf8(pending)) return false;
      if (pending.back() == '\r') pending.pop_back();
      Push(std::move(pending));
    }
    return true;
  };
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int rc = ::poll(fds, wake_[0] >= 0 ? 2 : 1, -1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0 || fds[1].revents != 0) break;
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      take_lines(true);
      break;
    }
    pending.append(buf, static_cast<size_t>(n));
    if (!take_lines(false)) break;
  }
  pending = std::string();
  ::close(fd_);
  fd_ = -1;
  std::lock_guard lock(mu_);
  // Set after the last Push, so Next cannot report the end while a line is still to come.
  closed_ = true;
  cv_.notify_all();
}

}  // namespace orva::mcp
