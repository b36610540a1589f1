// Shared ground of the CLI tests: a private HOME, temporary and data folder
// set before any test runs, the fake client script, and a dispatcher over the
// real command table whose events are recorded.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ipc/dispatcher.h"
#include "base/json.h"
#include "support/command_runner.h"
#include "support/files.h"
#include "support/processes.h"

namespace orva::cli::testing {

// The test run's own folders (made once, removed at the end).
struct Folders {
  std::filesystem::path root;   // everything below
  std::filesystem::path home;   // HOME
  std::filesystem::path tmp;    // TMPDIR
  std::filesystem::path data;   // the application's local data folder
  std::filesystem::path bin;    // first on PATH
  std::filesystem::path fake;   // the fake client, executable
};
const Folders& Dirs();

// Records broadcast events in arrival order.
class RecordingSink : public ipc::EventSink {
 public:
  void Emit(const std::string& event, const std::string& payload) override;
  void SendChannel(uint64_t, const std::string&) override {}
  // Waits until an event satisfies `done`, then answers all events so far.
  std::vector<std::pair<std::string, Json>> WaitFor(const std::function<bool(const std::string&, const Json&)>& done);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, Json>> events_;
};

using ::orva::testing::Answer;

// The real command table over the test folders.
class Host {
 public:
  Host();
  // Runs one command and waits for its answer.
  Answer Call(const std::string& command, const Json& args) { return runner_->Call(command, args); }
  RecordingSink& events() { return *sink_; }
  const ipc::AppHandle& app() const { return runner_->app(); }

 private:
  std::shared_ptr<RecordingSink> sink_;
  std::unique_ptr<::orva::testing::CommandRunner> runner_;
};

// A fresh empty folder under the test root.
std::filesystem::path FreshDir(const std::string& name);

using ::orva::testing::ProcessGone;

// The number of open descriptors of this process.
size_t OpenFdCount();

using ::orva::testing::ReadFile;
using ::orva::testing::WriteFile;

}  // namespace orva::cli::testing
