/*
 * Sets up the one sandbox that the CLI tests share and the helpers that work in it. A global test
 * environment creates the folders, copies in the fake client and points HOME, TMPDIR and PATH at
 * them before the first test, then removes them at the end. Dirs hands out those paths, Host
 * builds a command runner over them, and RecordingSink lets a test thread wait for events emitted
 * on another.
 */
#include "cli/cli_test_support.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "support/temp_dir.h"

namespace orva::cli::testing {
namespace fs = std::filesystem;
namespace {

// Its paths are empty until SetUp has run, so Dirs must not be used in static initialisers.
Folders g_dirs;
std::unique_ptr<::orva::testing::TempDir> g_root;

// Sets the process environment once, before any test starts a thread.
class CliEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (sodium_init() < 0) std::abort();
    g_root = std::make_unique<::orva::testing::TempDir>();
    g_dirs.root = g_root->path();
    g_dirs.home = g_dirs.root / "home";
    g_dirs.tmp = g_dirs.root / "tmp";
    g_dirs.data = g_dirs.home / ".local" / "share" / "com.palvo.workshop";
    g_dirs.bin = g_dirs.root / "bin";
    for (const auto& d : {g_dirs.home, g_dirs.tmp, g_dirs.data, g_dirs.bin}) fs::create_directories(d);
    g_dirs.fake = g_dirs.bin / "fake_client";
    fs::copy_file(fs::path(ORVA_SOURCE_DIR) / "tests/cli/fixtures/fake_client.sh", g_dirs.fake);
    // The copy needs the owner's execute bit, because tests start it as a program.
    fs::permissions(g_dirs.fake, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    setenv("HOME", g_dirs.home.c_str(), 1);
    setenv("TMPDIR", g_dirs.tmp.c_str(), 1);
    setenv("XDG_DATA_HOME", (g_dirs.home / ".local" / "share").c_str(), 1);
    unsetenv("USERPROFILE");
    unsetenv("LOCALAPPDATA");
    // A client configured on the developer's machine would otherwise be found by tests that expect
    // none.
    unsetenv("LIBTV_EXE");
    const char* path = std::getenv("PATH");
    // The test folder goes first, so a client placed there wins over an installed one.
    std::string new_path = g_dirs.bin.string() + ":" + (path ? path : "/usr/bin:/bin");
    setenv("PATH", new_path.c_str(), 1);
  }
  void TearDown() override { g_root.reset(); }
};

// GoogleTest takes ownership and deletes the object itself, so it has to come from new.
[[maybe_unused]] auto* const g_env = ::testing::AddGlobalTestEnvironment(new CliEnvironment);

}  // namespace

const Folders& Dirs() { return g_dirs; }

void RecordingSink::Emit(const std::string& event, const std::string& payload) {
  std::lock_guard lock(mu_);
  events_.emplace_back(event, Json::parse(payload));
  cv_.notify_all();
}

std::vector<std::pair<std::string, Json>> RecordingSink::WaitFor(
    const std::function<bool(const std::string&, const Json&)>& done) {
  std::unique_lock lock(mu_);
  // All recorded events are searched again on each wake-up, so one that arrived before the call
  // counts too. After 20 seconds the list is returned anyway, and the caller must check it.
  cv_.wait_for(lock, std::chrono::seconds(20), [&] {
    for (const auto& [e, p] : events_) {
      if (done(e, p)) return true;
    }
    return false;
  });
  return events_;
}

Host::Host() : sink_(std::make_shared<RecordingSink>()) {
  ipc::AppHandle app;
  app.exe_dir = Dirs().root / "exe";
  app.resource_dir = Dirs().root / "exe";
  app.app_data_dir = Dirs().data;
  app.events = sink_;
  runner_ = std::make_unique<::orva::testing::CommandRunner>(app, sink_);
}

fs::path FreshDir(const std::string& name) {
  fs::path dir = Dirs().root / "cases" / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

size_t OpenFdCount() {
  size_t n = 0;
  // The descriptor opened for this listing is counted as well, so compare two results instead of
  // relying on the absolute number.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

}  // namespace orva::cli::testing
