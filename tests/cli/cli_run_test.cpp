// run_dreamina, run_libtv and their cancels through the real command table,
// with the fake client script.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <future>
#include <sstream>
#include <thread>

#include "cli/cli_run.h"
#include "cli/cli_test_support.h"

namespace orva::cli {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::Dirs;
using testing::Host;
using testing::ProcessGone;
using testing::ReadFile;

// Builds the fake client's script: a flat array in which each step name is followed by its own
// operands.
Json Steps(std::initializer_list<const char*> steps) {
  Json args = Json::array();
  for (const char* s : steps) args.push_back(s);
  return args;
}

// The run id and the time limit default to JSON null, which the commands receive as "not given".
Json DreaminaArgs(Json steps, Json run_id = nullptr, Json timeout = nullptr) {
  return {{"exePath", Dirs().fake.string()}, {"args", steps}, {"timeoutMs", timeout}, {"runId", run_id}};
}

// Differs from the Dreamina arguments by cwd, where an empty string means that no folder is asked
// for.
Json LibtvArgs(Json steps, Json run_id = nullptr, Json timeout = nullptr, std::string cwd = "") {
  return {{"exePath", Dirs().fake.string()}, {"args", steps}, {"cwd", cwd}, {"timeoutMs", timeout}, {"runId", run_id}};
}

// Waits until the fake has written `file` (it starts asynchronously).
std::string WaitForFile(const std::filesystem::path& file) {
  // Polls for up to 500 x 10 ms, about 5 seconds, then answers an empty string. Waiting for the
  // final line feed keeps a half-written line from being returned.
  for (int i = 0; i < 500; ++i) {
    std::string text = ReadFile(file);
    if (!text.empty() && text.back() == '\n') return text;
    std::this_thread::sleep_for(10ms);
  }
  return {};
}

TEST(CliRunTest, AnswersCodeDecodedOutputExeAndArgs) {
  Host host;
  Answer a = host.Call("run_dreamina", DreaminaArgs(Steps({"out", "你好", "err", "warn", "exit", "7"})));
  ASSERT_TRUE(a.ok) << a.error;
  // Comparing dumps instead of values also checks the order of the keys. Each printed step ends
  // with a line feed, which the run keeps.
  EXPECT_EQ(a.value.dump(), Json({{"code", 7},
                                  {"stdout", "你好\n"},
                                  {"stderr", "warn\n"},
                                  {"exe", Dirs().fake.string()},
                                  {"args", Steps({"out", "你好", "err", "warn", "exit", "7"})}})
                                .dump());
}

TEST(CliRunTest, ChildGetsTheClientEnvironmentAndFolders) {
  Host host;
  Answer d = host.Call("run_dreamina", DreaminaArgs(Steps({"env"})));
  ASSERT_TRUE(d.ok) << d.error;
  std::string env = d.value["stdout"];
  // The line feeds on both sides make this match a whole line, not the tail of a longer variable
  // name or value.
  EXPECT_NE(env.find("\nDREAMINA_RUNTIME_DIR=" + (Dirs().data / "dreamina_runtime").string() + "\n"),
            std::string::npos);
  EXPECT_NE(env.find("\nPYTHONUTF8=1\n"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(Dirs().data / "dreamina_runtime"));

  // FreshDir makes just the libtv-cwd folder, so made/here does not exist yet. The run has to trim
  // the blanks around the path and create the folder before the child starts.
  auto cwd = testing::FreshDir("libtv-cwd") / "made" / "here";
  Answer l = host.Call("run_libtv", LibtvArgs(Steps({"pwd", "env"}), nullptr, nullptr, "  " + cwd.string() + " "));
  ASSERT_TRUE(l.ok) << l.error;
  std::string out = l.value["stdout"];
  EXPECT_EQ(out.substr(0, out.find('\n')), cwd.string());
  // The Dreamina folder variable belongs to that client alone and must not reach a libtv child.
  EXPECT_EQ(out.find("DREAMINA_RUNTIME_DIR="), std::string::npos);
}

TEST(CliRunTest, StartFailuresUseEachClientsText) {
  Host host;
  // No client anywhere: the bare names are started and not found.
  Answer d = host.Call("run_dreamina", {{"exePath", nullptr}, {"args", Json::array()}, {"timeoutMs", nullptr}, {"runId", "r"}});
  EXPECT_EQ(d.error, "无法执行 dreamina（dreamina）：No such file or directory (os error 2)");
  Answer l = host.Call("run_libtv", {{"exePath", "  "}, {"args", Json::array()}, {"cwd", ""}, {"timeoutMs", nullptr}, {"runId", nullptr}});
  EXPECT_EQ(l.error, "无法执行 libtv：No such file or directory (os error 2)（libtv）");
  // A failed start leaves nothing to cancel and releases the lock.
  EXPECT_EQ(host.Call("dreamina_cancel", {{"runId", "r"}}).value, false);
  EXPECT_TRUE(host.Call("run_dreamina", DreaminaArgs(Steps({}))).ok);
}

TEST(CliRunTest, TimeOutTextFollowsOutputWithOneLineFeed) {
  // The text names the limit in whole seconds: 700 ms (below the commands'
  // floor, set here to keep the test quick) names 0.
  const std::string text = "libtv 执行超过 0 秒未完成，已终止进程；可在画布上查该节点状态后重试。";
  struct Case {
    const char* name;
    std::vector<std::string> steps;
    std::string want_stderr;
  };
  // A line feed goes between any printed text and the message, even when the output already ends
  // in one: "x" gives one, the full line "x" gives a blank line, and silence gives none.
  const Case cases[] = {
      {"silent", {"sleep", "30"}, text},
      {"printed x", {"errpart", "x", "sleep", "30"}, "x\n" + text},
      {"printed a line", {"err", "x", "sleep", "30"}, "x\n\n" + text},
  };
  for (const auto& c : cases) {
    // Calls the runner directly instead of the command, since the command would raise 700 ms to
    // its floor of 1,000 ms.
    platform::LaunchOptions launch;
    launch.program = Dirs().fake.string();
    launch.args = c.steps;
    ClientState state;
    auto r = RunClientLocked(state, kLibtvTexts, launch, "libtv", c.steps, 700ms, std::nullopt, 20ms);
    ASSERT_TRUE(r.ok()) << c.name;
    EXPECT_EQ(r->code, -1) << c.name;
    EXPECT_EQ(r->stderr_text, c.want_stderr) << c.name;
  }
  // A limit below the floor is raised to 1,000 ms, a larger one is used as given, and a missing
  // one takes the client's default passed as the second argument.
  EXPECT_EQ(EffectiveTimeLimit(500, 1200000ms), 1000ms);
  EXPECT_EQ(EffectiveTimeLimit(1500, 1200000ms), 1500ms);
  EXPECT_EQ(EffectiveTimeLimit(std::nullopt, 600000ms), 600000ms);
  EXPECT_EQ(kDreaminaTexts.time_out(600),
            "即梦 CLI 执行超过 600 秒未完成，已终止进程（若输出含 submit_id，前端将继续 query_result 回收）");
  EXPECT_EQ(kLibtvTexts.time_out(1200), "libtv 执行超过 1200 秒未完成，已终止进程；可在画布上查该节点状态后重试。");
}

// The time limit end to end, through hostcall as one runs it from a shell: the
// floor of 1,000 ms applies, the grandchild holding the pipes is ended too.
TEST(CliRunTest, HostcallLibtvTimeOutEndsTheWholeTree) {
  std::string pidfile = (Dirs().tmp / "libtv-grandchild.pid").string();
  Json args = {{"args", Steps({"grandchild", pidfile.c_str(), "sleep", "30"})}, {"cwd", ""}, {"timeoutMs", 500}};
  // The JSON stands in single quotes for the shell, so no step or path in it may contain a single
  // quote. LIBTV_EXE is set for this one command, since the arguments give no exePath.
  std::string command = "LIBTV_EXE=" + Dirs().fake.string() + " " + ORVA_BUILD_DIR + "/hostcall run_libtv '" +
                        args.dump() + "'";
  auto start = std::chrono::steady_clock::now();
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  std::array<char, 4096> buf;
  // Reads until end of file, which comes once every process holding the write end of the pipe has
  // closed it.
  for (size_t n; (n = fread(buf.data(), 1, buf.size(), p)) > 0;) out.append(buf.data(), n);
  pclose(p);
  auto took = std::chrono::steady_clock::now() - start;
  // A successful answer is "OK " followed by the JSON; the three characters are cut off before
  // parsing.
  ASSERT_EQ(out.rfind("OK ", 0), 0u) << out;
  Json r = Json::parse(out.substr(3));
  EXPECT_EQ(r["code"], -1);
  // The requested 500 ms was raised to 1,000 ms, so the text names 1 second.
  EXPECT_EQ(r["stderr"], "libtv 执行超过 1 秒未完成，已终止进程；可在画布上查该节点状态后重试。");
  EXPECT_LT(took, 5s);  // generous: only a hang (a grandchild keeping the pipes) fails this
  EXPECT_TRUE(ProcessGone(std::stoi(ReadFile(pidfile))));
}

TEST(CliRunTest, DreaminaRunsOneAtATimeWhileLibtvRunsBeside) {
  Host host;
  auto log = Dirs().tmp / "order.log";
  // A log left from an earlier run would satisfy WaitForFile at once and add names to the order
  // checked below.
  std::filesystem::remove(log);
  std::string l = log.string();
  auto first = std::async(std::launch::async, [&] {
    return host.Call("run_dreamina", DreaminaArgs(Steps({"stamp", "a-start", l.c_str(), "sleep", "0.4", "stamp", "a-end", l.c_str()})));
  });
  WaitForFile(log);  // the first holds the lock
  auto second = std::async(std::launch::async, [&] {
    return host.Call("run_dreamina", DreaminaArgs(Steps({"stamp", "b-start", l.c_str()})));
  });
  auto beside = std::async(std::launch::async, [&] {
    return host.Call("run_libtv", LibtvArgs(Steps({"stamp", "libtv", l.c_str()})));
  });
  ASSERT_TRUE(first.get().ok);
  ASSERT_TRUE(second.get().ok);
  ASSERT_TRUE(beside.get().ok);
  std::istringstream lines(ReadFile(log));
  std::vector<std::string> order;
  // Each log line holds a name and a stamp; the names alone, in file order, give the sequence of
  // events.
  for (std::string name, stamp; lines >> name >> stamp;) order.push_back(name);
  auto pos = [&](const std::string& n) { return std::find(order.begin(), order.end(), n) - order.begin(); };
  // Four stamps are expected: a-start, a-end, b-start and libtv. Checking the count first also
  // matters for pos, which answers the list's length for a missing name.
  ASSERT_EQ(order.size(), 4u) << ReadFile(log);
  EXPECT_LT(pos("a-end"), pos("b-start"));
  // Holds as long as the libtv run starts within the first run's 0.4 second sleep; had it waited
  // for the Dreamina lock, its stamp would follow a-end.
  EXPECT_LT(pos("libtv"), pos("a-end"));
}

TEST(CliRunTest, DreaminaUninstallWaitsForTheRunningRun) {
  Host host;
  auto log = Dirs().tmp / "uninstall-wait.log";
  std::filesystem::remove(log);
  std::string l = log.string();
  auto run = std::async(std::launch::async, [&] {
    return host.Call("run_dreamina", DreaminaArgs(Steps({"stamp", "run", l.c_str(), "sleep", "0.3", "stamp", "end", l.c_str()})));
  });
  // Once the first stamp is in the log the run holds the lock, so the uninstall below has
  // something to wait for.
  WaitForFile(log);
  // Nothing is installed in the test home, so the answer is the plain "not found" text, yet it
  // still has to wait for the lock.
  EXPECT_EQ(host.Call("dreamina_uninstall", {{"exePath", nullptr}}).value, "未发现已安装的即梦 CLI");
  // The uninstall could only go ahead once the run's child had ended.
  EXPECT_NE(ReadFile(log).find("\nend "), std::string::npos);
  EXPECT_TRUE(run.get().ok);
}

TEST(CliRunTest, DreaminaCancelEndsTheRunAndItsGrandchild) {
  Host host;
  std::string pidfile = (Dirs().tmp / "dreamina-grandchild.pid").string();
  // An old file would make WaitForFile return the process id of an earlier grandchild.
  std::filesystem::remove(pidfile);
  auto run = std::async(std::launch::async, [&] {
    return host.Call("run_dreamina", DreaminaArgs(Steps({"out", "partial", "grandchild", pidfile.c_str(), "sleep", "30"}), "run-1"));
  });
  // The id appears only after the client has started, so from here on the cancel has a live
  // process tree to end.
  pid_t grandchild = std::stoi(WaitForFile(pidfile));
  EXPECT_EQ(host.Call("dreamina_cancel", {{"runId", "run-1 "}}).value, false);  // no trimming
  EXPECT_EQ(host.Call("dreamina_cancel", {{"runId", "run-1"}}).value, true);
  EXPECT_EQ(host.Call("dreamina_cancel", {{"runId", "run-1"}}).value, false);  // the slot was emptied
  Answer a = run.get();
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value["code"], -1);  // ended by a signal
  // Output printed before the cancel is kept in the answer.
  EXPECT_EQ(a.value["stdout"], "partial\n");
  EXPECT_EQ(a.value["stderr"], "");  // no host message for a cancel
  EXPECT_TRUE(ProcessGone(grandchild));
}

TEST(CliRunTest, LibtvCancelTrimsAndKeepsTheSlotUntilTheRunEnds) {
  Host host;
  std::string pidfile = (Dirs().tmp / "libtv-cancel.pid").string();
  std::filesystem::remove(pidfile);
  auto run = std::async(std::launch::async, [&] {
    return host.Call("run_libtv", LibtvArgs(Steps({"grandchild", pidfile.c_str(), "sleep", "30"}), "lt-1"));
  });
  WaitForFile(pidfile);
  // An id of blanks is empty after trimming and matches no run, even while one is active.
  EXPECT_EQ(host.Call("libtv_cancel", {{"runId", "   "}}).value, false);
  // Blanks around the id are dropped here, unlike in dreamina_cancel, which compares the id
  // exactly.
  EXPECT_EQ(host.Call("libtv_cancel", {{"runId", " lt-1 "}}).value, true);
  Answer a = run.get();
  EXPECT_EQ(a.value["code"], -1);
  // The run has ended and emptied its slot.
  EXPECT_EQ(host.Call("libtv_cancel", {{"runId", "lt-1"}}).value, false);
}

TEST(CliRunTest, OnlyARunWithAnIdTouchesTheSlot) {
  platform::LaunchOptions launch;
  // Ends at once with success, so each case sees the slot as it is after a complete run.
  launch.program = "/bin/true";
  struct Case {
    std::optional<std::string> run_id;
    bool slot_kept;
  };
  // An empty id counts as none: the older record survives both null and "", while "mine" replaces
  // it and is then cleared.
  const Case cases[] = {{std::nullopt, true}, {"", true}, {"mine", false}};
  for (const auto& c : cases) {
    // A new state per case, so that the slot left by one case cannot affect the next.
    ClientState state;
    state.slot = CliRunSlot{"older", 999999};
    ASSERT_TRUE(RunClientLocked(state, kDreaminaTexts, launch, "x", {}, 1s, c.run_id).ok());
    // A run with an id replaced the old record and emptied its own at the end.
    EXPECT_EQ(state.slot.has_value(), c.slot_kept) << c.run_id.value_or("null");
  }
}

}  // namespace
}  // namespace orva::cli
