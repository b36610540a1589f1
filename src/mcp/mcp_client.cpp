#include "mcp/mcp_client.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <set>

#include "base/os_error.h"
#include "base/json_parse.h"
#include "mcp/mcp_line_reader.h"
#include "platform/process.h"

namespace orva::mcp {
namespace {

// Outgoing messages: a plain nlohmann::json keeps object keys sorted by
// byte, at every depth.
using SortedJson = nlohmann::json;

// A tool list longer than this many pages is taken as a server that never
// stops paging.
constexpr int kMaxToolPages = 1000;

SortedJson Sorted(const Json& value) {
  return SortedJson::parse(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// One started server: its input, its output lines and its process group.
class Session {
 public:
  static Result<std::unique_ptr<Session>> Start(const McpServerCfg& server, const McpCallOptions& options) {
    platform::LaunchOptions launch;
    launch.program = server.command;
    launch.args = server.args;
    for (const auto& [name, value] : server.env) launch.env.Set(name, value);
    launch.stdin_pipe = true;
    launch.discard_stderr = true;
    auto child = platform::ChildProcess::Start(launch);
    if (!child.ok()) return Err(kStartFailedText + child.error());
    auto session = std::unique_ptr<Session>(new Session(std::move(child.value()), options));
    if (session->stdin_ < 0) return Err(kNoStdinText);
    if (!session->reader_) return Err(kNoStdoutText);
    return session;
  }

  ~Session() {
    // The whole group goes: a server started through npx or a shell leaves
    // its real process behind otherwise. The child is reaped here too.
    platform::KillProcessGroup(child_->pid());
    child_.reset();  // reaps
    reader_.reset();
    if (stdin_ >= 0) ::close(stdin_);
  }

  // Writes one message and its "\n".
  Status Send(const SortedJson& message) {
    std::string line = message.dump(-1, ' ', false, SortedJson::error_handler_t::replace);
    line += '\n';
    size_t done = 0;
    while (done < line.size()) {
      ssize_t n = ::write(stdin_, line.data() + done, line.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Err(base::OsErrorText(errno));
      done += static_cast<size_t>(n);
    }
    return Ok();
  }

  // Waits for the answer with integer id `id`, skipping every other line.
  Result<Json> Wait(int64_t id) {
    std::string line;
    for (;;) {
      if (reader_->Next(options_.line_timeout, line) != McpStdoutReader::Wait::kLine) {
        return Err(reader_->overlong() ? kOverlongText : kTimeoutText);
      }
      // Any line nested too deep fails the call: its id cannot be known.
      ParsedJson<Json> parsed = ParseOutsideJson(line);
      if (parsed.fault == JsonFault::kTooDeep) return Err(kTooDeepText);
      Json& message = parsed.value;
      if (!parsed.ok() || !message.is_object()) continue;
      auto it = message.find("id");
      if (it == message.end() || !IdEquals(*it, id)) continue;
      if (auto error = message.find("error"); error != message.end()) {
        return Err(kErrorAnswerText + error->dump(-1, ' ', false, Json::error_handler_t::replace));
      }
      auto result = message.find("result");
      return result == message.end() ? Json(nullptr) : *result;
    }
  }

  Result<Json> Request(int64_t id, const std::string& method, const Json& params) {
    SortedJson message = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", Sorted(params)}};
    if (auto sent = Send(message); !sent.ok()) return sent.take_error();
    return Wait(id);
  }

  Status Initialize() {
    SortedJson params = {{"protocolVersion", "2024-11-05"},
                         {"capabilities", SortedJson::object()},
                         {"clientInfo", {{"name", "palvo"}, {"version", "1.0"}}}};
    SortedJson init = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", params}};
    if (auto sent = Send(init); !sent.ok()) return sent;
    // The server's version and capabilities are not looked at.
    if (auto answer = Wait(1); !answer.ok()) return answer.take_error();
    return Send({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  }

 private:
  Session(platform::ChildProcess child, const McpCallOptions& options)
      : child_(std::move(child)), options_(options) {
    stdin_ = child_->TakeStdin();
    int out = child_->TakeStdout();
    if (out >= 0) reader_ = std::make_unique<McpStdoutReader>(out, options.max_line_bytes);
  }

  // Only a JSON integer that fits 64 signed bits matches: a text id or a
  // fraction never does.
  static bool IdEquals(const Json& value, int64_t id) {
    if (value.is_number_unsigned()) {
      auto u = value.get<uint64_t>();
      return u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) && static_cast<int64_t>(u) == id;
    }
    return value.is_number_integer() && value.get<int64_t>() == id;
  }

  std::optional<platform::ChildProcess> child_;
  McpCallOptions options_;
  int stdin_ = -1;
  std::unique_ptr<McpStdoutReader> reader_;
};

std::optional<std::string> NextCursor(const Json& page) {
  if (!page.is_object()) return std::nullopt;
  auto it = page.find("nextCursor");
  if (it == page.end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

Result<Json> McpCall(const McpServerCfg& server, const std::string& method, const Json& params,
                     const McpCallOptions& options) {
  auto session = Session::Start(server, options);
  if (!session.ok()) return session.take_error();
  if (auto ready = (*session)->Initialize(); !ready.ok()) return ready.take_error();
  return (*session)->Request(2, method, params);
}

Result<Json> McpListTools(const McpServerCfg& server, const McpCallOptions& options) {
  auto started = Session::Start(server, options);
  if (!started.ok()) return started.take_error();
  Session& session = **started;
  if (auto ready = session.Initialize(); !ready.ok()) return ready.take_error();
  auto first = session.Request(2, "tools/list", Json::object());
  if (!first.ok()) return first;
  auto cursor = NextCursor(*first);
  if (!cursor) return first;

  // A paginating server: every page is fetched now, so that no tool after
  // the first page is lost.
  Json merged = *first;
  Json tools = merged.contains("tools") && merged["tools"].is_array() ? merged["tools"] : Json::array();
  std::set<std::string> seen;
  int64_t id = 3;
  while (cursor) {
    if (!seen.insert(*cursor).second) return Err(std::string(kPagingText) + "nextCursor 重复：" + *cursor);
    if (static_cast<int>(seen.size()) >= kMaxToolPages) {
      return Err(std::string(kPagingText) + "超过 " + std::to_string(kMaxToolPages) + " 页");
    }
    auto page = session.Request(id++, "tools/list", Json{{"cursor", *cursor}});
    if (!page.ok()) return page;
    if (page->is_object()) {
      if (auto it = page->find("tools"); it != page->end() && it->is_array()) {
        for (const auto& tool : *it) tools.push_back(tool);
      }
    }
    cursor = NextCursor(*page);
  }
  merged["tools"] = std::move(tools);
  merged.erase("nextCursor");
  return merged;
}

Result<Json> McpCallTool(const McpServerCfg& server, const std::string& tool, const Json& args,
                         const McpCallOptions& options) {
  return McpCall(server, "tools/call", Json{{"arguments", args}, {"name", tool}}, options);
}

}  // namespace orva::mcp
