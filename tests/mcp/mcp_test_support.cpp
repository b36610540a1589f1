/*
 * Runs MCP commands for the tests and finds the processes those commands leave behind. A fixture
 * server is started with a marker in its environment, which its child processes inherit; the
 * search then reads /proc for live processes with that marker. The waiting helpers poll until a
 * deadline, because a killed process does not vanish at once.
 */
#include "mcp/mcp_test_support.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

namespace fs = std::filesystem;

namespace orva::mcp::testing {
namespace {

// A file that cannot be opened gives an empty string and no error, which matters because a process
// can vanish between being listed and being read.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// 'Z' (zombie) or 'X' (dead) in /proc/<pid>/stat, or no such process.
bool DeadOrZombie(pid_t pid) {
  std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
  // The process name stands in parentheses and may itself contain one, so the last one counts: in
  // "42 (a) b) S" it is at index 8 and the state letter at index 10.
  auto paren = stat.rfind(')');
  if (stat.empty() || paren == std::string::npos || paren + 2 >= stat.size()) return true;
  char state = stat[paren + 2];
  return state == 'Z' || state == 'X';
}

}  // namespace

Answer Call(const std::string& command, const Json& args) {
  // One runner, made on the first call, serves all later calls in the process.
  static ::orva::testing::CommandRunner runner;
  return runner.Call(command, args);
}

Json FixtureServer(const std::string& mode, const Json& env) {
  Json server_env = env;
  // Set after the copy, so the marker wins over an entry of the same name in env.
  server_env["ORVA_MCP_TEST_MARK"] = Marker();
  return {{"command", "python3"},
          {"args", {std::string(ORVA_SOURCE_DIR) + "/tests/mcp/fixtures/mcp_fixture_server.py", mode}},
          {"env", server_env}};
}

std::string Marker() {
  static const std::string marker = "orva-mcp-test-" + std::to_string(::getpid());
  return marker;
}

std::vector<pid_t> ProcessesMarked(const std::string& marker) {
  const std::string needle = "ORVA_MCP_TEST_MARK=" + marker;
  std::vector<pid_t> found;
  std::error_code ec;
  // With ec, a /proc that cannot be opened gives an empty loop instead of an exception.
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = std::stoi(name);
    if (pid == ::getpid()) continue;
    std::string env = ReadAll(entry.path() / "environ");
    size_t at = 0;
    bool marked = false;
    // Entries in environ end with a NUL byte and are compared whole, so a marker ending in 12 does
    // not match one ending in 123.
    for (size_t end; (end = env.find('\0', at)) != std::string::npos; at = end + 1) {
      if (env.compare(at, end - at, needle) == 0) marked = true;
    }
    if (marked && !DeadOrZombie(pid)) found.push_back(pid);
  }
  return found;
}

std::vector<pid_t> ProcessesMarkedAfterExit(const std::string& marker) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  auto left = ProcessesMarked(marker);
  // The first look happens before any sleep, so a clean exit costs no waiting.
  while (!left.empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    left = ProcessesMarked(marker);
  }
  return left;
}

bool ProcessGone(pid_t pid) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!DeadOrZombie(pid)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

fs::path WebDir() { return fs::path(ORVA_SOURCE_DIR) / "web"; }

}  // namespace orva::mcp::testing
