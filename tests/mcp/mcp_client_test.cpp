#include "mcp/mcp_client.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "mcp/mcp_records.h"
#include "mcp/mcp_test_support.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace orva::mcp {
namespace {

using testing::Call;
using testing::FixtureServer;

std::vector<std::string> Lines(const fs::path& p) {
  std::ifstream in(p);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class McpClientTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // No server, and nothing a server started, outlives its call.
    EXPECT_EQ(testing::ProcessesMarkedAfterExit(testing::Marker()), std::vector<pid_t>{});
  }
  Json Logged(const std::string& mode) { return FixtureServer(mode, {{"MCP_FIXTURE_LOG", log_.string()}}); }
  ::orva::testing::TempDir dir_;
  fs::path log_ = dir_ / "received.log";
};

TEST_F(McpClientTest, SendsTheThreeMessagesAndAnswersTheResult) {
  auto got = Call("mcp_call_tool", {{"server", Logged("basic")}, {"tool", "echo"}, {"args", {3, "三", {{"z", 1}, {"a", 2}}}}});
  ASSERT_TRUE(got.ok) << got.error;
  EXPECT_EQ(got.value, Json::parse(R"({"content":[{"type":"text","text":"[3, \"\\u4e09\", {\"a\": 2, \"z\": 1}]"}]})"));

  auto lines = Lines(log_);
  ASSERT_EQ(lines.size(), 3u);
  std::string pid = lines[0].substr(0, lines[0].find(' ') + 1);
  EXPECT_EQ(lines[0], pid + R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},"clientInfo":{"name":"palvo","version":"1.0"},"protocolVersion":"2024-11-05"}})");
  EXPECT_EQ(lines[1], pid + R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  // Keys sorted at every depth; a non-object `args` passes as it is.
  EXPECT_EQ(lines[2], pid + R"({"id":2,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":[3,"三",{"a":2,"z":1}],"name":"echo"}})");

  // A second call starts a second server and uses ids 1 and 2 again.
  ASSERT_TRUE(Call("mcp_call_tool", {{"server", Logged("basic")}, {"tool", "echo"}, {"args", nullptr}}).ok);
  lines = Lines(log_);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_NE(lines[3].substr(0, pid.size()), pid);
  EXPECT_NE(lines[3].find(R"({"id":1,)"), std::string::npos);
  EXPECT_NE(lines[5].find(R"({"id":2,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":null,"name":"echo"}})"),
            std::string::npos);
}

TEST_F(McpClientTest, ListsEveryToolAcrossPages) {
  auto got = Call("mcp_list_tools", {{"server", Logged("basic")}});
  ASSERT_TRUE(got.ok) << got.error;
  EXPECT_EQ(got.value, Json::parse(R"({"tools":[{"name":"a"},{"name":"b"},{"name":"c"},{"name":"d"},{"name":"e"}]})"));
  auto lines = Lines(log_);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_NE(lines[2].find(R"({"id":2,"jsonrpc":"2.0","method":"tools/list","params":{}})"), std::string::npos);
  EXPECT_NE(lines[3].find(R"({"id":3,"jsonrpc":"2.0","method":"tools/list","params":{"cursor":"p2"}})"), std::string::npos);
  EXPECT_NE(lines[4].find(R"({"id":4,"jsonrpc":"2.0","method":"tools/list","params":{"cursor":"p3"}})"), std::string::npos);

  auto endless = Call("mcp_list_tools", {{"server", FixtureServer("repeat-cursor")}});
  EXPECT_EQ(endless.error, "MCP 工具列表分页异常：nextCursor 重复：same");
}

TEST_F(McpClientTest, AnswersOfTheServerBecomeResultsOrErrors) {
  struct Case {
    const char* tool;
    bool ok;
    const char* expected;  // the result's JSON, or the error text
  };
  const std::vector<Case> cases = {
      {"fail", true, R"({"content":[{"type":"text","text":"tool failed"}],"isError":true})"},
      {"neither", true, "null"},
      {"both", false, R"(MCP 错误：{"code":1,"message":"bad"})"},
      {"error", false, R"(MCP 错误：{"code":-32601,"message":"Unknown tool: x"})"},
      // The server dies before it answers; the call ends at once.
      {"crash", false, "MCP 响应超时（server 未在 30s 内回应）"},
      // A line that is not UTF-8 ends the reading, also of the answer after it.
      {"bad-utf8", false, "MCP 响应超时（server 未在 30s 内回应）"},
      // Standard error goes nowhere: a server that floods it is not blocked.
      {"stderr-flood", true, R"({"flooded":true})"},
  };
  for (const auto& c : cases) {
    auto got = Call("mcp_call_tool", {{"server", FixtureServer("basic")}, {"tool", c.tool}, {"args", Json::object()}});
    EXPECT_EQ(got.ok, c.ok) << c.tool << ": " << got.error;
    EXPECT_EQ(got.ok ? got.value.dump() : got.error, c.expected) << c.tool;
  }
}

// Small shell servers: they start in milliseconds, so a short limit tests
// the waiting and not the start-up of an interpreter.
McpServerCfg ShellServer(const std::string& after_request) {
  McpServerCfg cfg;
  cfg.command = "sh";
  cfg.args = {"-c", "read l; echo '{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}'; read l; read l; " + after_request};
  cfg.env = {{"ORVA_MCP_TEST_MARK", testing::Marker()}};
  return cfg;
}

TEST_F(McpClientTest, TheLineLimitAppliesToEachLine) {
  McpCallOptions quick;
  quick.line_timeout = 2000ms;
  // An id written as text is never the answer.
  auto text_id = McpCallTool(ShellServer("echo '{\"jsonrpc\":\"2.0\",\"id\":\"2\",\"result\":{}}'; sleep 30"),
                             "t", Json::object(), quick);
  ASSERT_FALSE(text_id.ok());
  EXPECT_EQ(text_id.error(), "MCP 响应超时（server 未在 30s 内回应）");
  // Notifications half a second apart keep a 2 s limit from running out,
  // though the answer comes after four seconds (wide margins: a loaded
  // machine can be slow to start each `sleep`).
  auto chatty = McpCallTool(
      ShellServer("for i in 1 2 3 4 5 6 7 8; do sleep 0.5; echo '{\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\"}'; done; "
                  "echo '{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{\"content\":\"after a while\"}}'; sleep 30"),
      "t", Json::object(), quick);
  ASSERT_TRUE(chatty.ok()) << chatty.error();
  EXPECT_EQ(*chatty, Json::parse(R"({"content":"after a while"})"));
}

TEST_F(McpClientTest, HostileLinesFailTheCallAndNothingElse) {
  McpCallOptions options;
  options.line_timeout = 5000ms;
  options.max_line_bytes = 1 << 20;
  // An answer nested 100,000 deep is refused while it is parsed.
  auto deep = McpCallTool(ShellServer("head -c 100000 /dev/zero | tr '\\0' '['; echo; sleep 30"), "t",
                          Json::object(), options);
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error(), "MCP 响应无法解析：嵌套过深");
  // A line that never ends stops the call once it outgrows the limit.
  auto endless = McpCallTool(ShellServer("head -c 3000000 /dev/zero | tr '\\0' 'a'; sleep 30"), "t",
                             Json::object(), options);
  ASSERT_FALSE(endless.ok());
  EXPECT_EQ(endless.error(), "MCP 响应无法解析：单行过长");
  // Lines just under the limit still arrive.
  auto big = McpCallTool(
      ShellServer("printf '{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{\"t\":\"'; head -c 900000 /dev/zero | tr '\\0' 'b'; "
                  "echo '\"}}'; sleep 30"),
      "t", Json::object(), options);
  ASSERT_TRUE(big.ok()) << big.error();
  EXPECT_EQ((*big)["t"].get<std::string>().size(), 900000u);
}

TEST_F(McpClientTest, StartAndEarlyExitFailures) {
  auto missing = Call("mcp_list_tools", {{"server", {{"command", (dir_ / "no-such-server").string()}}}});
  EXPECT_EQ(missing.error, "启动 MCP server 失败：No such file or directory (os error 2)");
  auto not_on_path = Call("mcp_list_tools", {{"server", {"no-such-mcp-server-anywhere", {}, {}}}});
  EXPECT_EQ(not_on_path.error, "启动 MCP server 失败：No such file or directory (os error 2)");

  // Exiting at once: the output ends, or the input is already closed.
  auto gone = Call("mcp_list_tools", {{"server", FixtureServer("exit-now")}});
  EXPECT_TRUE(gone.error == "MCP 响应超时（server 未在 30s 内回应）" || gone.error == "Broken pipe (os error 32)")
      << gone.error;

  auto bad_cfg = Call("mcp_list_tools", {{"server", {{"args", Json::array()}}}});
  EXPECT_EQ(bad_cfg.error, "invalid args `server` for command `mcp_list_tools`: missing field `command`");
  auto no_args = Call("mcp_call_tool", {{"server", FixtureServer("basic")}, {"tool", "echo"}});
  EXPECT_EQ(no_args.error, "invalid args `args` for command `mcp_call_tool`: command mcp_call_tool missing required key args");
}

TEST_F(McpClientTest, EndsTheServersWholeProcessGroup) {
  auto got = Call("mcp_call_tool", {{"server", FixtureServer("basic")}, {"tool", "spawn"}, {"args", Json::object()}});
  ASSERT_TRUE(got.ok) << got.error;
  EXPECT_TRUE(testing::ProcessGone(got.value["server"].get<pid_t>()));
  EXPECT_TRUE(testing::ProcessGone(got.value["child"].get<pid_t>()));
}

TEST(McpMarkerTest, FindsMarkedProcesses) {
  // The look-up the fixture's TearDown relies on sees a marked process.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("ORVA_MCP_TEST_MARK", "marker-self-check", 1);
    ::execlp("sleep", "sleep", "30", nullptr);
    ::_exit(127);
  }
  bool seen = false;
  for (int i = 0; i < 100 && !seen; ++i) {
    seen = testing::ProcessesMarked("marker-self-check") == std::vector<pid_t>{pid};
    if (!seen) ::usleep(20000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  EXPECT_TRUE(seen);
  EXPECT_TRUE(testing::ProcessesMarked("marker-self-check").empty());
}

}  // namespace
}  // namespace orva::mcp
