// The command surface: selects a command by its exact name, reads its
// arguments and runs it on the calling (UI) thread or as a task.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ipc/args.h"
#include "ipc/host.h"
#include "ipc/reply.h"
#include "ipc/task_pool.h"

namespace orva::ipc {

enum class Mode { kSync, kAsync };

using Handler = Reply (*)(const Args& args, const AppHandle& app);

struct CommandRow {
  const char* name;
  Mode mode;
  std::vector<ArgDecl> args;
  Handler handler;
  // Asynchronous commands: the text that precedes the description of a task
  // that ended abnormally (ends in "异常："). Empty for synchronous ones.
  const char* task_failure = "";
};

struct Request {
  std::string command;
  Payload payload;
  // Takes exactly one answer; may be called from any thread.
  std::function<void(Reply)> respond;
  // The calling page's sink, for its channel arguments.
  std::shared_ptr<EventSink> sink;
};

// "Command <name> not found": the framework's answer to an unknown name.
std::string NotFoundText(std::string_view name);

class Dispatcher {
 public:
  Dispatcher(const std::vector<CommandRow>& table, AppHandle app, TaskPool& pool);

  // Returns false, without answering, when the name is no command.
  bool DispatchCommand(Request request);

  const CommandRow* Find(std::string_view name) const;
  const AppHandle& app() const { return app_; }

  // Makes every later call of `name` fault inside its work (tests only).
  void TEST_InjectFault(std::string name) { fault_command_ = std::move(name); }

 private:
  Reply Run(const CommandRow& row, Request& request) const;

  std::unordered_map<std::string_view, const CommandRow*> by_name_;
  AppHandle app_;
  TaskPool& pool_;
  std::string fault_command_;
};

}  // namespace orva::ipc
