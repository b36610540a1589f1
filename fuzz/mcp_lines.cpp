// The MCP server's stdout reader over a pipe carrying the input. Every line
// handed out is within the limit, holds no line break and is valid UTF-8;
// the reader always ends once the writer closes.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include "files/text_encoding.h"
#include "fuzz_support.h"
#include "mcp/mcp_line_reader.h"
#include "base/utf8.h"

using orva::mcp::McpStdoutReader;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kLimit = 64;
  // The reader closes the pipe at an overlong line; the writer then gets
  // an error instead of a signal.
  static const bool no_sigpipe = (signal(SIGPIPE, SIG_IGN), true);
  (void)no_sigpipe;
  int fds[2];
  if (pipe(fds) != 0) orva::fuzz::Fail("pipe", "");
  std::thread writer([fd = fds[1], data, size] {
    size_t done = 0;
    while (done < size) {
      ssize_t n = write(fd, data + done, size - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(fd);
  });
  {
    McpStdoutReader reader(fds[0], kLimit);
    std::string line;
    for (;;) {
      auto got = reader.Next(std::chrono::seconds(10), line);
      if (got == McpStdoutReader::Wait::kClosed) break;
      if (got == McpStdoutReader::Wait::kTimedOut) orva::fuzz::Fail("reader did not end", "");
      if (line.size() > kLimit || line.find('\n') != std::string::npos || !orva::base::IsValidUtf8(line)) {
        orva::fuzz::Fail("bad line", line);
      }
    }
  }
  writer.join();
  return 0;
}
