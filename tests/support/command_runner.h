// Commands of the real command table run through a real dispatcher, as the
// page would run them. A runner may be used from several threads.
#pragma once

#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "ipc/dispatcher.h"
#include "base/json.h"
#include "ipc/task_pool.h"

namespace orva::testing {

// The answer of one command: ok with its JSON, or the error text.
struct Answer {
  bool ok = false;
  Json value;         // when ok
  std::string error;  // when not ok
};

// An application handle with the three folders set (no event sink).
ipc::AppHandle AppWith(std::optional<std::filesystem::path> exe_dir, std::filesystem::path resource_dir,
                       std::filesystem::path app_data_dir);

class CommandRunner {
 public:
  // Commands see `app`; channel arguments send to `sink` (a sink that drops
  // everything when null).
  explicit CommandRunner(ipc::AppHandle app = {}, std::shared_ptr<ipc::EventSink> sink = nullptr);
  // Commands see the three folders (AppWith) and no event sink.
  CommandRunner(std::optional<std::filesystem::path> exe_dir, std::filesystem::path resource_dir,
                std::filesystem::path app_data_dir)
      : CommandRunner(AppWith(std::move(exe_dir), std::move(resource_dir), std::move(app_data_dir))) {}

  // Starts one command; a name the table lacks answers the error
  // "no such command <name>".
  std::future<ipc::Reply> Start(const std::string& command, Json args);
  // Runs one command and waits for its reply.
  ipc::Reply Run(const std::string& command, Json args) { return Start(command, std::move(args)).get(); }
  // Runs one command and waits for its answer.
  Answer Call(const std::string& command, const Json& args = Json::object());
  // Runs one command; the answer as text: "OK <json>", "ERR <text>" or, for
  // raw bytes, "RAW <hex bytes>".
  std::string Text(const std::string& command, const Json& args);

  const ipc::AppHandle& app() const { return dispatcher_.app(); }

 private:
  std::shared_ptr<ipc::EventSink> sink_;
  ipc::TaskPool pool_;
  ipc::Dispatcher dispatcher_;
};

// `bytes` as upper-case hex pairs separated by spaces ("41 0A").
std::string Hex(const std::string& bytes);

}  // namespace orva::testing
