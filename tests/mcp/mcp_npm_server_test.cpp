// Against a real MCP server from npm (pinned in the page's dev dependencies),
// started the way users often configure one: a shell running npx, which
// runs node.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <future>
#include <thread>

#include "mcp/mcp_test_support.h"

namespace fs = std::filesystem;

namespace orva::mcp {
namespace {

using testing::Call;

class NpmServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(testing::WebDir() / "node_modules/.bin/mcp-server-everything"))
        << "run scripts/bootstrap (npm packages of web/) first";
  }
  void TearDown() override { EXPECT_EQ(testing::ProcessesMarkedAfterExit(testing::Marker()), std::vector<pid_t>{}); }

  Json Server() {
    return {{"command", "sh"},
            {"args", {"-c", "cd \"$WEB_DIR\" && npx --no-install mcp-server-everything stdio"}},
            {"env", {{"WEB_DIR", testing::WebDir().string()},
                     {"ORVA_MCP_TEST_MARK", testing::Marker()},
                     {"npm_config_update_notifier", "false"}}}};
  }
};

TEST_F(NpmServerTest, ListsToolsAndCallsOne) {
  auto list = Call("mcp_list_tools", {{"server", Server()}});
  ASSERT_TRUE(list.ok) << list.error;
  ASSERT_TRUE(list.value["tools"].is_array());
  std::vector<std::string> names;
  for (const auto& tool : list.value["tools"]) names.push_back(tool["name"]);
  EXPECT_NE(std::find(names.begin(), names.end(), "echo"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "get-sum"), names.end());
  EXPECT_FALSE(list.value.contains("nextCursor"));

  auto echo = Call("mcp_call_tool", {{"server", Server()}, {"tool", "echo"}, {"args", {{"message", "你好，Tovessa"}}}});
  ASSERT_TRUE(echo.ok) << echo.error;
  EXPECT_EQ(echo.value["content"][0]["type"], "text");
  EXPECT_NE(echo.value["content"][0]["text"].get<std::string>().find("你好，Tovessa"), std::string::npos)
      << echo.value.dump();

  auto unknown = Call("mcp_call_tool", {{"server", Server()}, {"tool", "no-such-tool"}, {"args", Json::object()}});
  // The server reports an unknown tool either as a protocol error or as a
  // tool result marked as an error; both reach the page.
  EXPECT_TRUE((!unknown.ok && unknown.error.rfind("MCP 错误：", 0) == 0) ||
              (unknown.ok && unknown.value.value("isError", false)))
      << unknown.error << unknown.value.dump();
}

TEST_F(NpmServerTest, AServerThatDiesMidCallAnswersAtOnce) {
  auto call = std::async(std::launch::async, [&] {
    return Call("mcp_call_tool", {{"server", Server()},
                                  {"tool", "trigger-long-running-operation"},
                                  {"args", {{"duration", 60}, {"steps", 6}}}});
  });
  // Wait for the node process to be up, then kill everything the call started
  // except the waiting host, as a crash would.
  std::vector<pid_t> running;
  for (int i = 0; i < 300 && running.size() < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    running = testing::ProcessesMarked(testing::Marker());
  }
  ASSERT_GE(running.size(), 2u) << "the shell, npx and node should be running";
  // Give node a moment to take the call, then crash it all.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  for (pid_t pid : testing::ProcessesMarked(testing::Marker())) ::kill(pid, SIGKILL);
  auto got = call.get();
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.error, "MCP 响应超时（server 未在 30s 内回应）");
}

}  // namespace
}  // namespace orva::mcp
