/*
 * Gives the works tests throwaway folders, environment overrides, file helpers, an opener that
 * only records, and a way to run commands synchronously. Call hands a request to the dispatcher
 * and blocks until its reply arrives. TempDir and ScopedEnv undo their effect in their
 * destructors, so a failed assertion cleans up too.
 */
#include "works/works_support.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "ipc/command_table.h"

namespace orva::testing {

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  // The process id separates parallel test programs and the counter separates folders within one.
  // An earlier process may have had the same id, so leftovers are removed first.
  path_ = fs::temp_directory_path() /
          ("orva-works-" + std::to_string(getpid()) + "-" + std::to_string(++counter));
  fs::remove_all(path_);
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload does not throw on a failed removal, which in a destructor would end
  // the program.
  fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
  // Copies the old text before setenv can invalidate the pointer. An unset variable leaves
  // previous_ empty, and the destructor then unsets it again.
  if (const char* old = std::getenv(name)) previous_ = old;
  if (value) setenv(name, value->c_str(), 1);
  else unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (previous_) setenv(name_.c_str(), previous_->c_str(), 1);
  else unsetenv(name_.c_str());
}

void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

Status RecordingOpener::Open(const std::string& target) {
  std::lock_guard lock(mu_);
  // Recorded before the failure check, so a test can see the target of a refused call too.
  opened_.push_back(target);
  if (fail_text) return Err(*fail_text);
  return Ok();
}

Status RecordingOpener::Reveal(const fs::path& file) {
  std::lock_guard lock(mu_);
  revealed_.push_back(file);
  if (fail_text) return Err(*fail_text);
  return Ok();
}

std::vector<std::string> RecordingOpener::opened() const {
  std::lock_guard lock(mu_);
  return opened_;
}

std::vector<fs::path> RecordingOpener::revealed() const {
  std::lock_guard lock(mu_);
  return revealed_;
}

namespace {

ipc::AppHandle MakeApp(std::optional<fs::path> exe_dir, fs::path resource_dir, fs::path app_data_dir) {
  ipc::AppHandle app;
  app.exe_dir = std::move(exe_dir);
  app.resource_dir = std::move(resource_dir);
  app.app_data_dir = std::move(app_data_dir);
  return app;
}

}  // namespace

CommandRunner::CommandRunner(std::optional<fs::path> exe_dir, fs::path resource_dir, fs::path app_data_dir)
    : pool_(4), dispatcher_(ipc::CommandTable(), MakeApp(std::move(exe_dir), std::move(resource_dir),
                                                         std::move(app_data_dir)),
                            pool_) {}

CommandRunner::~CommandRunner() = default;

Answer CommandRunner::Call(const std::string& command, const Json& args) {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<ipc::Reply> got;
  ipc::Request req;
  req.command = command;
  req.payload.object = args;
  // The callback refers to locals of Call, which stay alive because Call waits for the reply.
  // Notifying under the lock matters: otherwise Call could see the reply, return and destroy cv
  // before notify_all runs.
  req.respond = [&](ipc::Reply reply) {
    std::lock_guard lock(mu);
    got.emplace(std::move(reply));
    cv.notify_all();
  };
  if (!dispatcher_.dispatch_command(std::move(req))) {
    return Answer{false, Json(), "unknown command " + command};
  }
  std::unique_lock lock(mu);
  // The predicate covers a reply that arrives before the wait begins.
  cv.wait(lock, [&] { return got.has_value(); });
  Answer answer;
  answer.ok = !got->is_error();
  if (answer.ok) answer.value = got->value();
  else answer.error = got->error();
  return answer;
}

}  // namespace orva::testing
