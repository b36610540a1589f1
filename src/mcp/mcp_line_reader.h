// Lines from an MCP server's standard output, read on a thread of their own
// and handed to the waiting call through a queue.
//
// The reader owns the pipe. It splits the stream at "\n" (one trailing "\r"
// is dropped too) and ends at the end of the stream, at a read error or at a
// line that is not valid UTF-8 or longer than the line limit; the queue is
// then closed. Memory held for an unfinished line stays within that limit. Destroying the
// reader stops its thread, joins it and closes the pipe, whatever the server
// (or a process that inherited the pipe) still does.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace orva::mcp {

class McpStdoutReader {
 public:
  // Takes ownership of `fd` and starts reading lines of at most
  // `max_line_bytes` bytes.
  McpStdoutReader(int fd, size_t max_line_bytes);
  ~McpStdoutReader();
  McpStdoutReader(const McpStdoutReader&) = delete;
  McpStdoutReader& operator=(const McpStdoutReader&) = delete;

  enum class Wait {
    kLine,      // `line` holds the next line
    kTimedOut,  // no line within the limit
    kClosed,    // the reader ended and every line was taken
  };
  // Waits up to `limit` for the next line.
  Wait Next(std::chrono::milliseconds limit, std::string& line);

  // Whether the reading ended at a line longer than the limit.
  bool overlong();

 private:
  void Run();
  void Push(std::string line);
  bool Overlong();

  int fd_;
  size_t max_line_bytes_;
  int wake_[2] = {-1, -1};  // closing the writing end stops the thread
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> lines_;
  bool closed_ = false;
  bool overlong_ = false;
  std::thread thread_;
};

}  // namespace orva::mcp
