// The test binary's entry: it re-runs itself inside a private session bus
// (dbus-run-session) with HOME in a temporary folder, unlocks a fresh login
// keyring there, and only then runs the tests. The user's own keyring is
// never touched.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (!std::getenv("ORVA_SITES_TEST_KEYRING")) {
    std::string templ = (fs::temp_directory_path() / "orva-keyring-XXXXXX").string();
    if (!mkdtemp(templ.data())) return 3;
    fs::create_directories(fs::path(templ) / "keyrings");
    setenv("HOME", templ.c_str(), 1);
    setenv("XDG_DATA_HOME", templ.c_str(), 1);
    setenv("ORVA_SITES_TEST_KEYRING", templ.c_str(), 1);
    std::vector<char*> child{const_cast<char*>("dbus-run-session"), const_cast<char*>("--")};
    std::string self = fs::read_symlink("/proc/self/exe").string();
    child.push_back(self.data());
    for (int i = 1; i < argc; ++i) child.push_back(argv[i]);
    child.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      execvp(child[0], child.data());
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::error_code ec;
    fs::remove_all(templ, ec);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  }
  // Inside the private bus: a keyring daemon of our own, in the foreground
  // so that it can be ended by its id; it creates and unlocks the login
  // keyring without a prompt and prints its environment once it is ready.
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return 3;
  pid_t daemon = fork();
  if (daemon == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[1]);
    close(out[0]);
    execlp("gnome-keyring-daemon", "gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets",
           nullptr);
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  const char password[] = "orva-test";
  if (write(in[1], password, sizeof password - 1) < 0) return 3;
  close(in[1]);
  char ready[512];
  if (read(out[0], ready, sizeof ready) <= 0) return 3;
  testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  kill(daemon, SIGTERM);
  waitpid(daemon, nullptr, 0);
  close(out[0]);
  return rc;
}
