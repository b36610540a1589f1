// The child-process helper against real children.
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/files.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace orva::platform {
namespace {

using ::orva::testing::ProcessGone;
using ::orva::testing::ReadFile;
using ::orva::testing::TempDir;
using ::orva::testing::WriteFile;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs a script through /bin/sh -c, so a test can shape output, exit code and descendants in one
// line.
LaunchOptions Sh(const std::string& script) {
  LaunchOptions launch;
  launch.program = "/bin/sh";
  launch.args = {"-c", script};
  return launch;
}

// Each stream carries 1 MiB, more than a pipe holds by default. A parent that waited for the exit
// first, or read one pipe to its end before the other, would leave the child blocked on a full
// pipe.
TEST(ChildProcessTest, DrainsMuchOutputOnBothPipesWithoutDeadlock) {
  auto child = ChildProcess::Start(Sh("head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2; exit 3"));
  ASSERT_TRUE(child.ok()) << child.error();
  Collected got = child->Collect();
  EXPECT_EQ(got.end, ChildEnd::kExited);
  EXPECT_EQ(got.code, 3);
  EXPECT_EQ(got.out.size(), 1048576u);
  EXPECT_EQ(got.err.size(), 1048576u);
}

TEST(ChildProcessTest, ReportsStartFailuresAsSystemTexts) {
  LaunchOptions missing;
  missing.program = "/nonexistent/tool";
  auto r = ChildProcess::Start(missing);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");

  // A name without a slash that is found nowhere fails with the same text as a missing full path.
  LaunchOptions bare;
  bare.program = "no-such-program-anywhere";
  EXPECT_EQ(ChildProcess::Start(bare).error(), "No such file or directory (os error 2)");

  // The shell itself exists here; only the working folder is missing, and the error text does not
  // tell the two cases apart.
  LaunchOptions bad_cwd = Sh("true");
  TempDir root;
  bad_cwd.cwd = root / "no-such-folder";
  EXPECT_EQ(ChildProcess::Start(bad_cwd).error(), "No such file or directory (os error 2)");
}

// A child ended by a signal has no exit code of its own, so -1 stands in for it.
TEST(ChildProcessTest, SignalledChildReportsMinusOne) {
  auto child = ChildProcess::Start(Sh("kill -9 $$"));
  ASSERT_TRUE(child.ok());
  EXPECT_EQ(child->Collect().code, -1);
}

TEST(ChildProcessTest, GivesTheExplicitEnvironmentFolderAndNullInput) {
  LaunchOptions launch = Sh("echo \"$ORVA_PROBE\"; pwd; cat; echo end");
  // Starts from an explicit environment; PATH has to be set in it for the shell to find cat.
  launch.env = Environment();
  launch.env.Set("ORVA_PROBE", "x y");
  launch.env.Set("PATH", "/usr/bin:/bin");
  TempDir tmp;
  launch.cwd = tmp.path();
  auto child = ChildProcess::Start(launch);
  ASSERT_TRUE(child.ok());
  // Nothing stands between the folder and end because cat meets the end of its input at once.
  EXPECT_EQ(child->Collect().out, "x y\n" + tmp.str() + "\nend\n");
}

// Handed-down descriptors arrive as 3, 4, ... in the order given; nothing
// else is inherited, and an open folder wins over a folder name.
TEST(ChildProcessTest, HandsDownDescriptorsInOrderAndStartsInAnOpenFolder) {
  TempDir tmp;
  WriteFile(tmp.path() / "a.txt", "A");
  WriteFile(tmp.path() / "b.txt", "B");
  fs::create_directories(tmp.path() / "here");
  int a = ::open((tmp.path() / "a.txt").c_str(), O_RDONLY | O_CLOEXEC);
  int b = ::open((tmp.path() / "b.txt").c_str(), O_RDONLY | O_CLOEXEC);
  int here = ::open((tmp.path() / "here").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // This descriptor would survive an exec by itself, so the child must be kept from receiving it.
  int other = ::open("/dev/null", O_RDONLY);  // not close-on-exec, not handed down
  ASSERT_TRUE(a >= 0 && b >= 0 && here >= 0 && other >= 0);
  LaunchOptions launch = Sh("cat /dev/fd/3 /dev/fd/4; [ -e /dev/fd/5 ] && echo leaked; pwd");
  // The list is the reverse of the opening order: b arrives as 3 and a as 4, so the output BA
  // shows that the list decides, not the descriptor numbers.
  launch.inherit_fds = {b, a};
  // Both a folder name and an open folder are given; the path ending in /here shows which one
  // counted.
  launch.cwd = tmp.path();
  launch.cwd_fd = here;
  auto child = ChildProcess::Start(launch);
  ASSERT_TRUE(child.ok()) << child.error();
  EXPECT_EQ(child->Collect().out, "BA" + tmp.str() + "/here\n");
  for (int fd : {a, b, here, other}) ::close(fd);
}

// The background sleep inherits both pipes and would keep them open for 30 seconds. Ending only
// the shell would therefore not end the reading; the whole process group has to go.
TEST(ChildProcessTest, TimeLimitEndsTheGroupEvenWhenADescendantHoldsThePipes) {
  TempDir tmp;
  std::string pidfile = (tmp / "grandchild.pid").string();
  auto child = ChildProcess::Start(Sh("echo started; sleep 30 & echo $! > " + pidfile + "; wait"));
  ASSERT_TRUE(child.ok());
  bool before_reap_ran = false;
  CollectOptions options;
  options.time_limit = 500ms;
  options.poll_interval = 20ms;
  // Taken before Collect so that the hook can ask about the process; signal 0 sends nothing and
  // only tests whether the id exists.
  pid_t leader = child->pid();
  options.before_reap = [&] {
    // The leader is still there (a zombie) while the hook runs.
    before_reap_ran = ::kill(leader, 0) == 0;
  };
  Collected got = child->Collect(options);
  EXPECT_EQ(got.end, ChildEnd::kTimedOut);
  EXPECT_EQ(got.code, -1);
  // Output written before the limit is kept even though the run timed out.
  EXPECT_EQ(got.out, "started\n");
  EXPECT_TRUE(before_reap_ran);
  // The process id comes from the script's own $!, so this checks the descendant rather than the
  // shell.
  EXPECT_TRUE(ProcessGone(std::stoi(ReadFile(pidfile))));
}

// The shell is gone at once, but its sleep still holds the pipes, so their end would come only
// after 30 seconds. The 200 ms limit cuts that wait short.
TEST(ChildProcessTest, ExitedLeaderWithALingeringDescendantIsBoundedByTheTimeLimit) {
  auto child = ChildProcess::Start(Sh("sleep 30 & exit 4"));
  ASSERT_TRUE(child.ok());
  // Waits (without reaping) for the leader's end, so a loaded machine cannot
  // turn this into a plain time-out.
  siginfo_t info{};
  // WNOWAIT leaves the exit status in place, so Collect can still fetch the code 4 afterwards.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child->pid()), &info, WEXITED | WNOWAIT), 0);
  CollectOptions options;
  options.time_limit = 200ms;
  Collected got = child->Collect(options);
  // The child itself ended: its own code stands.
  EXPECT_EQ(got.end, ChildEnd::kExited);
  EXPECT_EQ(got.code, 4);
}

TEST(ChildProcessTest, StdinPipeReachesTheChild) {
  LaunchOptions launch = Sh("read line; echo \"got $line\"; cat");
  launch.stdin_pipe = true;
  auto child = ChildProcess::Start(launch);
  ASSERT_TRUE(child.ok());
  // The caller now owns this descriptor and must close it: the child's cat reads until the pipe's
  // last writer is gone.
  int in = child->TakeStdin();
  ASSERT_GE(in, 0);
  ASSERT_EQ(::write(in, "ping\n", 5), 5);
  ::close(in);
  EXPECT_EQ(child->Collect().out, "got ping\n");

  // A pipe not taken is closed by Collect, so a reading child ends.
  auto untaken = ChildProcess::Start(launch);
  ASSERT_TRUE(untaken.ok());
  // The read meets the end of input straight away and leaves the variable empty, hence got with
  // nothing after it.
  EXPECT_EQ(untaken->Collect().out, "got \n");
}

TEST(ChildProcessTest, StreamsChunksFromBothPipes) {
  auto child = ChildProcess::Start(Sh("printf a; printf b >&2; exit 2"));
  ASSERT_TRUE(child.ok());
  std::string out, err;
  // Chunks are appended because one stream may arrive in several calls; the flag picks the text,
  // and the exit code is returned at the end.
  int32_t code = child->Stream([&](bool is_err, std::string_view chunk) { (is_err ? err : out).append(chunk); });
  EXPECT_EQ(code, 2);
  EXPECT_EQ(out, "a");
  EXPECT_EQ(err, "b");
}

// An ignored signal stays ignored across exec, so the child's handling of SIGPIPE has to be put
// back to the default before the program starts.
TEST(ChildProcessTest, ChildDoesNotInheritTheHostsIgnoredSigpipe) {
  // `yes` ends by SIGPIPE when head closes the pipe; ignored, it would loop
  // on write errors or report them.
  auto child = ChildProcess::Start(Sh("yes | head -n 1"));
  ASSERT_TRUE(child.ok());
  Collected got = child->Collect();
  EXPECT_EQ(got.out, "y\n");
  EXPECT_EQ(got.err, "");
}

TEST(FindOnPathTest, FirstExecutableRegularFile) {
  TempDir tmp;
  auto dir = tmp.path();
  WriteFile(dir / "a" / "tool", "#!/bin/sh\n");  // not executable
  WriteFile(dir / "b" / "tool", "#!/bin/sh\n");
  std::filesystem::create_directories(dir / "c" / "tool");    // a folder
  std::filesystem::permissions(dir / "b" / "tool", std::filesystem::perms::owner_all);
  // The two folders that must be skipped come before the right one: a holds a file without the
  // execute bit, c a directory named tool.
  std::string path = (dir / "a").string() + ":" + (dir / "c").string() + ":" + (dir / "b").string();
  EXPECT_EQ(FindOnPath("tool", path), dir / "b" / "tool");
  EXPECT_EQ(FindOnPath("absent", path), std::nullopt);
  EXPECT_EQ(FindOnPath("b/tool", path), std::nullopt);
}

}  // namespace
}  // namespace orva::platform
