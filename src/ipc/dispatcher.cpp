#include "ipc/dispatcher.h"

#include <atomic>
#include <exception>
#include <stdexcept>

namespace orva::ipc {
namespace {

std::atomic<uint64_t> g_task_counter{0};

// The runtime's description of a task that ended abnormally.
std::string DescribeFailedTask(const char* name, uint64_t id, const char* what) {
  std::string out = "task " + std::to_string(id) + " (" + name + ") ended abnormally";
  if (what && *what) out += std::string(": ") + what;
  return out;
}

}  // namespace

std::string NotFoundText(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

Dispatcher::Dispatcher(const std::vector<CommandSpec>& table, AppHandle app, TaskPool& pool)
    : app_(std::move(app)), pool_(pool) {
  if (!app_.events) app_.events = std::make_shared<NullEventSink>();
  for (const auto& spec : table) by_name_.emplace(spec.name, &spec);
}

const CommandSpec* Dispatcher::Find(std::string_view name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : it->second;
}

Reply Dispatcher::Run(const CommandSpec& spec, Request& request) const {
  auto args = ReadArgs(spec.name, spec.args, request.payload, request.sink);
  if (!args.ok()) return Reply::Error(args.error());
  if (!fault_command_.empty() && fault_command_ == spec.name) {
    throw std::runtime_error("injected fault");
  }
  return spec.handler(*args, app_);
}

bool Dispatcher::dispatch_command(Request request) {
  const CommandSpec* spec = Find(request.command);
  if (spec == nullptr) return false;
  if (spec->mode == Mode::kSync) {
    Reply reply = [&] {
      try {
        return Run(*spec, request);
      } catch (const std::exception& e) {
        return Reply::Error(e.what());
      } catch (...) {
        return Reply::Error("unknown fault");
      }
    }();
    request.respond(std::move(reply));
    return true;
  }
  uint64_t id = ++g_task_counter;
  pool_.Submit([this, spec, id, request = std::move(request)]() mutable {
    Reply reply = [&] {
      try {
        return Run(*spec, request);
      } catch (const std::exception& e) {
        return Reply::Error(spec->task_failure + DescribeFailedTask(spec->name, id, e.what()));
      } catch (...) {
        return Reply::Error(spec->task_failure + DescribeFailedTask(spec->name, id, nullptr));
      }
    }();
    request.respond(std::move(reply));
  });
  return true;
}

}  // namespace orva::ipc
