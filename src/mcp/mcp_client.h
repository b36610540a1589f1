// MCP tool servers over standard input and output, one server per call.
//
// A call starts the configured server (its whole process group is ended and
// reaped before the call answers), initialises it, sends one request and
// answers the request's `result`. Messages are compact JSON objects, one per
// line, keys in ascending byte order. Calls share nothing and block their
// thread while they wait, up to the line limit for each line.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "base/json.h"
#include "mcp/mcp_records.h"
#include "base/result.h"

namespace orva::mcp {

inline constexpr const char kStartFailedText[] = "启动 MCP server 失败：";
inline constexpr const char kNoStdinText[] = "无法获取 MCP stdin";
inline constexpr const char kNoStdoutText[] = "无法获取 MCP stdout";
inline constexpr const char kTimeoutText[] = "MCP 响应超时（server 未在 30s 内回应）";
inline constexpr const char kErrorAnswerText[] = "MCP 错误：";
inline constexpr const char kPagingText[] = "MCP 工具列表分页异常：";
inline constexpr const char kTooDeepText[] = "MCP 响应无法解析：嵌套过深";
inline constexpr const char kOverlongText[] = "MCP 响应无法解析：单行过长";

struct McpCallOptions {
  // How long the server may stay silent before any one line.
  std::chrono::milliseconds line_timeout{30000};
  // The longest line the server may send; a longer one ends the call.
  size_t max_line_bytes = size_t{256} << 20;
};

// Runs one request: "initialize" (id 1), "notifications/initialized", then
// `method` with `params` (id 2). Answers the request's `result` (null when
// the answer has none) or the error text.
Result<Json> McpCall(const McpServerCfg& server, const std::string& method, const Json& params,
                     const McpCallOptions& options = {});

// "tools/list", following `nextCursor` within the same server run (ids 3,
// 4, ...): the first page's result with every page's `tools` in one list and
// no `nextCursor`.
Result<Json> McpListTools(const McpServerCfg& server, const McpCallOptions& options = {});

// "tools/call" with {arguments: args, name: tool}.
Result<Json> McpCallTool(const McpServerCfg& server, const std::string& tool, const Json& args,
                         const McpCallOptions& options = {});

}  // namespace orva::mcp
