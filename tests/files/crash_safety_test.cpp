// A writer killed in the middle of atomic writes never leaves a torn file:
// the real hostcall process is fed a stream of fs_write_text_atomic calls
// and ended with SIGKILL while they run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "files_test_util.h"

namespace orva::files {
namespace {

using testing::ReadAll;
using testing::TempDir;

TEST(CrashSafetyTest, KilledWriterLeavesOldOrNewContent) {
  ::signal(SIGPIPE, SIG_IGN);
  TempDir t;
  const std::string a(64 * 1024, 'a');
  const std::string b(48 * 1024, 'b');
  const auto target = t.path() / "project.json";
  testing::WriteAll(target, a);

  int to_child[2], from_child[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(from_child), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(to_child[0], 0);
    ::dup2(from_child[1], 1);
    ::close(to_child[1]);
    ::close(from_child[0]);
    std::string exe = std::string(ORVA_BUILD_DIR) + "/hostcall";
    ::execl(exe.c_str(), exe.c_str(), "--stdio", "--exe-dir", t.str().c_str(), nullptr);
    ::_exit(127);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);

  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    for (int i = 0; !stop; ++i) {
      Json req = {{"id", i},
                  {"cmd", "fs_write_text_atomic"},
                  {"args", {{"root", t.str()}, {"rel", "project.json"}, {"content", i % 2 ? b : a}}}};
      std::string line = req.dump() + "\n";
      const char* p = line.data();
      size_t left = line.size();
      while (left > 0) {
        ssize_t n = ::write(to_child[1], p, left);
        if (n <= 0) return;  // the writer is gone
        p += n;
        left -= static_cast<size_t>(n);
      }
    }
  });

  // Read the file between answers while writes continue, then kill the
  // writer with requests still queued.
  FILE* answers = ::fdopen(from_child[0], "r");
  ASSERT_NE(answers, nullptr);
  char buf[4096];
  int ok = 0, torn = 0;
  while (ok < 60 && std::fgets(buf, sizeof buf, answers)) {
    if (std::string(buf).find("\"ok\"") != std::string::npos) ++ok;
    std::string now = ReadAll(target);
    if (now != a && now != b) ++torn;
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  stop = true;
  ::close(to_child[1]);
  feeder.join();
  std::fclose(answers);

  EXPECT_EQ(ok, 60);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(torn, 0);
  std::string after = ReadAll(target);
  EXPECT_TRUE(after == a || after == b) << "size " << after.size();
}

}  // namespace
}  // namespace orva::files
