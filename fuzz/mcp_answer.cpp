// The MCP client's answer matching, end to end: a real server process
// prints the input as its standard output (then closes it and reads its
// input until it is ended), and the client runs a call or a tool listing
// against it. Properties: the call always ends; an answer it returns is the
// `result` of a line whose id is exactly the request's integer id; an
// error it returns is one of the client's own texts.
//
// Input: one byte choosing the call (bit 0: tools/list with paging instead
// of one request), then the server's output.
#include <signal.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "base/json_parse.h"
#include "mcp/mcp_client.h"

using namespace orva;
using namespace orva::mcp;

namespace {

// Every message of the server's output that parses as an object.
std::vector<Json> Messages(std::string_view out) {
  std::vector<Json> found;
  while (!out.empty()) {
    size_t nl = out.find('\n');
    std::string_view line = out.substr(0, nl);
    out.remove_prefix(nl == std::string_view::npos ? out.size() : nl + 1);
    ParsedJson<Json> parsed = ParseOutsideJson(line.empty() || line.back() != '\r' ? line : line.substr(0, line.size() - 1));
    if (parsed.ok() && parsed.value.is_object()) found.push_back(std::move(parsed.value));
  }
  return found;
}

// An id matches only as the JSON integer itself: its text is the number's.
bool HasId(const Json& message, int64_t id) {
  auto it = message.find("id");
  return it != message.end() && it->dump() == std::to_string(id);
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool no_sigpipe = (signal(SIGPIPE, SIG_IGN), true);
  static const std::string out_file = (orva::fuzz::ScratchDir("mcp") / "out").string();
  (void)no_sigpipe;
  if (size == 0) return 0;
  const bool list = data[0] & 1;
  std::string_view out(reinterpret_cast<const char*>(data + 1), size - 1);
  std::ofstream(out_file, std::ios::binary | std::ios::trunc).write(out.data(), static_cast<std::streamsize>(out.size()));

  McpServerCfg server;
  server.command = "sh";
  server.args = {"-c", "cat \"$1\"; exec >&-; exec cat >/dev/null", "mcp-answer", out_file};
  McpCallOptions options;
  options.line_timeout = std::chrono::seconds(20);
  options.max_line_bytes = 4096;

  Result<Json> answer = list ? McpListTools(server, options) : McpCall(server, "tools/call", Json::object(), options);
  if (!answer.ok()) {
    const std::string& error = answer.error();
    if (!StartsWith(error, kErrorAnswerText) && error != kTimeoutText && error != kTooDeepText &&
        error != kOverlongText && !StartsWith(error, kPagingText)) {
      orva::fuzz::Fail("unknown error text", error);
    }
    return 0;
  }

  std::vector<Json> messages = Messages(out);
  if (list) {
    // A cursor left in the list would be a page never fetched.
    if (answer->is_object()) {
      auto cursor = answer->find("nextCursor");
      if (cursor != answer->end() && cursor->is_string() && !cursor->get<std::string>().empty()) {
        orva::fuzz::Fail("paging cursor left in the list", answer->dump());
      }
    }
    bool from_page = false;
    for (const Json& m : messages) from_page = from_page || (HasId(m, 2) && !m.contains("error"));
    if (!from_page) orva::fuzz::Fail("tool list without a first page", answer->dump());
    return 0;
  }
  bool matched = false;
  for (const Json& m : messages) {
    if (!HasId(m, 2) || m.contains("error")) continue;
    auto result = m.find("result");
    matched = matched || (result == m.end() ? answer->is_null() : *result == *answer);
  }
  if (!matched) orva::fuzz::Fail("answer is no line's result for id 2", answer->dump());
  return 0;
}
