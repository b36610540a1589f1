/*
 * Routes a request to its command row and sees that a found command is answered, also when its
 * handler throws. DispatchCommand looks the name up, then calls Run either in place or in a pool
 * task; Run reads the arguments before it calls the handler. An unknown name is left for the
 * caller to answer.
 */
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

Dispatcher::Dispatcher(const std::vector<CommandRow>& table, AppHandle app, TaskPool& pool)
    : app_(std::move(app)), pool_(pool) {
  if (!app_.events) app_.events = std::make_shared<NullEventSink>();
  // Keys and values point into the table, which must outlive the dispatcher unchanged.
  for (const auto& row : table) by_name_.emplace(row.name, &row);
}

const CommandRow* Dispatcher::Find(std::string_view name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : it->second;
}

Reply Dispatcher::Run(const CommandRow& row, Request& request) const {
  auto args = ReadArgs(row.name, row.args, request.payload, request.sink);
  if (!args.ok()) return Reply::Error(args.error());
  if (!fault_command_.empty() && fault_command_ == row.name) {
    throw std::runtime_error("injected fault");
  }
  // The Args die when Run returns, so a handler must copy whatever later work needs.
  return row.handler(*args, app_);
}

bool Dispatcher::DispatchCommand(Request request) {
  const CommandRow* row = Find(request.command);
  if (row == nullptr) return false;
  if (row->mode == Mode::kSync) {
    Reply reply = [&] {
      try {
        return Run(*row, request);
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
  // The task holds this and row as plain pointers, so both must outlive it. The request moves in,
  // as the caller's copy is gone by then.
  pool_.Submit([this, row, id, request = std::move(request)]() mutable {
    Reply reply = [&] {
      try {
        return Run(*row, request);
      } catch (const std::exception& e) {
        return Reply::Error(row->task_failure + DescribeFailedTask(row->name, id, e.what()));
      } catch (...) {
        return Reply::Error(row->task_failure + DescribeFailedTask(row->name, id, nullptr));
      }
    }();
    request.respond(std::move(reply));
  });
  return true;
}

}  // namespace orva::ipc
