// Terminal runs, streamed runs, probes and the audit log through the real
// command table.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <regex>

#include "cli/cli_test_support.h"
#include "cli/terminal.h"

namespace orva::cli {
namespace {

namespace fs = std::filesystem;
using testing::Answer;
using testing::Dirs;
using testing::Host;
using testing::ReadFile;

// The events of stream `id`, in arrival order, once its "cli-done" is in.
std::vector<std::pair<std::string, Json>> StreamEvents(Host& host, const std::string& id) {
  // The wait checks the id as well as the event name, because another stream of the same host may
  // finish first. What it returns can hold events of other streams, hence the filter below.
  auto all = host.events().WaitFor([&](const std::string& e, const Json& p) { return e == "cli-done" && p["id"] == id; });
  std::vector<std::pair<std::string, Json>> mine;
  for (auto& [e, p] : all) {
    if (p["id"] == id) mine.emplace_back(e, p);
  }
  return mine;
}

std::vector<std::string> LogLines(const std::vector<std::pair<std::string, Json>>& events) {
  std::vector<std::string> lines;
  for (const auto& [e, p] : events) {
    if (e == "cli-log") lines.push_back(p["line"]);
  }
  return lines;
}

TEST(TerminalStreamTest, EmitsEveryLineThenDoneInOrder) {
  Host host;
  // The doubled backslashes reach the shell's printf, which turns them into CR and LF. The output
  // covers three cases: a CRLF ending that must be stripped, an empty line that must be kept as
  // "", and a last line "b" that has no newline but must still be sent.
  Answer a = host.Call("run_terminal_stream",
                       {{"id", "s1"}, {"cwd", Dirs().tmp.string()}, {"command", "printf 'a\\r\\n\\r\\nb'; exit 5"}, {"shell", nullptr}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_TRUE(a.value.is_null());
  auto events = StreamEvents(host, "s1");
  // Three log lines and one "cli-done" make four events.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(LogLines(events), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(events.back().first, "cli-done");
  // Comparing the dumped text also fixes the key order, id before code.
  EXPECT_EQ(events.back().second.dump(), R"({"id":"s1","code":5})");
}

// Only the exact text "bash" selects bash; "Bash" and null both get the default shell. A cwd of
// spaces counts as none, and the run then starts in the terminal folder under the data folder.
TEST(TerminalStreamTest, ShellChoiceAndDefaultFolder) {
  Host host;
  struct Case {
    const char* id;
    Json shell;
    bool want_bash;
  };
  const Case cases[] = {{"bash", "bash", true}, {"Bash", "Bash", false}, {"none", nullptr, false}};
  for (const auto& c : cases) {
    ASSERT_TRUE(host.Call("run_terminal_stream", {{"id", c.id}, {"cwd", "  "}, {"command", "echo \"[$BASH_VERSION]\"; pwd"}, {"shell", c.shell}}).ok);
    auto lines = LogLines(StreamEvents(host, c.id));
    ASSERT_EQ(lines.size(), 2u) << c.id;
    // Bash sets BASH_VERSION itself and other shells leave it empty, which prints "[]". The check
    // therefore needs a default shell that is not bash.
    EXPECT_EQ(lines[0] != "[]", c.want_bash) << c.id;
    EXPECT_EQ(lines[1], (Dirs().data / "terminal").string()) << c.id;
  }
}

TEST(TerminalStreamTest, StderrLinesAndUndecodableBytes) {
  Host host;
  // The octal escapes are the bytes D6 D0 CE C4, which are invalid as UTF-8 but spell 中文 in GBK.
  // They go to stderr, so the test also shows that stderr lines arrive as "cli-log" events.
  ASSERT_TRUE(host.Call("run_terminal_stream", {{"id", "e"}, {"cwd", ""}, {"command", "printf '\\326\\320\\316\\304\\n' >&2"}, {"shell", nullptr}}).ok);
  EXPECT_EQ(LogLines(StreamEvents(host, "e")), std::vector<std::string>{"中文"});
}

TEST(RunTerminalTest, RunsInTheRootOrAGuardedSubfolder) {
  Host host;
  fs::path root = testing::FreshDir("terminal-root");
  struct Case {
    Json rel_cwd;
    bool ok;
    std::string want;  // pwd, or the error
  };
  // Null and "" both mean the root itself. Nothing in this test creates sub/deeper, yet pwd must
  // report it, so the command has to make the folder.
  const Case cases[] = {
      {nullptr, true, root.string()},
      {"", true, root.string()},
      {"sub/deeper", true, (root / "sub" / "deeper").string()},
      {"../x", false, "非法路径（绝对/盘符/父目录段）: ../x"},
      {"/etc", false, "非法路径（绝对/盘符/父目录段）: /etc"},
  };
  for (const auto& c : cases) {
    // Exit code 3 must still give an ok answer that carries the code; only a refused path gives an
    // error.
    Answer a = host.Call("run_terminal", {{"root", root.string()}, {"relCwd", c.rel_cwd}, {"command", "pwd; echo oops >&2; exit 3"}});
    ASSERT_EQ(a.ok, c.ok) << c.rel_cwd << a.error;
    if (!c.ok) {
      EXPECT_EQ(a.error, c.want);
      continue;
    }
    EXPECT_EQ(a.value.dump(), Json({{"code", 3}, {"stdout", c.want + "\n"}, {"stderr", "oops\n"}}).dump());
  }
  // The refused "../x" must not have been created beside the root either.
  EXPECT_FALSE(fs::exists(root.parent_path() / "x"));
}

TEST(RunTerminalTest, LargeOutputAndManyParallelRunsLeaveNoDescriptorBehind) {
  Host host;
  fs::path root = testing::FreshDir("terminal-parallel");
  // Each stream gets 1 MiB, far more than a pipe usually holds, and stdout is filled before
  // stderr. A reader that drained stdout to its end first would hang, with the child blocked on a
  // full stderr pipe while its stdout is still open.
  Answer big = host.Call("run_terminal", {{"root", root.string()}, {"relCwd", nullptr},
                                          {"command", "head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2"}});
  ASSERT_TRUE(big.ok) << big.error;
  EXPECT_EQ(big.value["stdout"].get<std::string>().size(), 1048576u);
  EXPECT_EQ(big.value["stderr"].get<std::string>().size(), 1048576u);

  // Counted after the first run, so that descriptors opened once and kept are already in the
  // baseline.
  size_t before = testing::OpenFdCount();
  std::vector<std::future<Answer>> runs;
  for (int i = 0; i < 50; ++i) {
    // The loop variable is copied because it changes while the task runs. The host and root can be
    // held by reference, since every future is waited for below.
    runs.push_back(std::async(std::launch::async, [&, i] {
      return host.Call("run_terminal", {{"root", root.string()}, {"relCwd", nullptr}, {"command", "echo " + std::to_string(i)}});
    }));
  }
  for (int i = 0; i < 50; ++i) {
    Answer a = runs[i].get();
    // Matching each number to its own run shows that parallel outputs do not mix.
    EXPECT_EQ(a.value["stdout"], std::to_string(i) + "\n");
  }
  EXPECT_EQ(testing::OpenFdCount(), before);
}

// A missing program and a non-zero exit both answer the value false rather than an error; a failed
// call would leave the value null and not match.
TEST(ProbeCommandTest, TrueOnlyForAStartedZeroExit) {
  Host host;
  EXPECT_EQ(host.Call("probe_command", {{"command", "true"}}).value, true);
  EXPECT_EQ(host.Call("probe_command", {{"command", "git-like-tool-that-is-not-here --version"}}).value, false);
  EXPECT_EQ(host.Call("probe_command", {{"command", "exit 1"}}).value, false);
}

TEST(TerminalAuditTest, LogsBesideTheNearestSkillDataFolder) {
  Host host;
  fs::path works = testing::FreshDir("audit") / "Skill-Data";
  // The working folder lies two levels below Skill-Data, so the log folder is found by walking up
  // through the parents.
  fs::path cwd = works / "a" / "b";
  ASSERT_TRUE(host.Call("run_terminal", {{"root", cwd.string()}, {"relCwd", nullptr}, {"command", "echo one\necho two"}}).ok);
  std::string log = ReadFile(works / ".logs" / "terminal-audit.log");
  // The whole file must match, so it holds exactly one entry: a 13-digit stamp, the folder and the
  // command. The newline inside the command is kept as it is, which means one entry can span
  // several lines.
  EXPECT_TRUE(std::regex_match(log, std::regex("\\[[0-9]{13}\\] cwd=" + cwd.string() + " command=echo one\necho two\n")))
      << log;

  fs::path elsewhere = testing::FreshDir("audit-elsewhere");
  // With no Skill-Data folder above it, the run is logged under the home folder.
  EXPECT_EQ(TerminalAuditDir(elsewhere), Dirs().home / ".local" / "share" / "KestrelPalvo" / "logs");
  ASSERT_TRUE(host.Call("run_terminal_stream", {{"id", "x"}, {"cwd", elsewhere.string()}, {"command", "audited"}, {"shell", nullptr}}).ok);
  // Waiting for "cli-done" ensures that the run is over before the log is read.
  StreamEvents(host, "x");
  std::string fallback = ReadFile(Dirs().home / ".local" / "share" / "KestrelPalvo" / "logs" / "terminal-audit.log");
  // A search rather than a full match, because other runs without a Skill-Data folder write to
  // this same log.
  EXPECT_NE(fallback.find(" command=audited\n"), std::string::npos);
}

TEST(ShellLookupTest, GitBashIsBashOnPathAndWingetIsNeverFound) {
  Host host;
  Answer bash = host.Call("git_bash_path", Json::object());
  ASSERT_TRUE(bash.ok) << bash.error;
  EXPECT_EQ(fs::path(bash.value.get<std::string>()).filename(), "bash");
  EXPECT_EQ(host.Call("winget_path", Json::object()).error, "未检测到 winget（App Installer）");
}

}  // namespace
}  // namespace orva::cli
