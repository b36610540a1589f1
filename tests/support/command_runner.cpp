/*
 * Runs commands through the application's command table and dispatcher and turns the replies into
 * values a test can compare. Start hands the dispatcher a request whose callback fulfils a
 * promise, and returns the matching future. Call and Text both go through Run, then reduce the
 * reply to an Answer or to one line of text.
 */
#include "support/command_runner.h"

#include "app/command_table.h"

namespace orva::testing {

ipc::AppHandle AppWith(std::optional<std::filesystem::path> exe_dir, std::filesystem::path resource_dir,
                       std::filesystem::path app_data_dir) {
  ipc::AppHandle app;
  app.exe_dir = std::move(exe_dir);
  app.resource_dir = std::move(resource_dir);
  app.app_data_dir = std::move(app_data_dir);
  return app;
}

// A null sink is replaced by one that does nothing, so every request carries a usable sink.
CommandRunner::CommandRunner(ipc::AppHandle app, std::shared_ptr<ipc::EventSink> sink)
    : sink_(sink ? std::move(sink) : std::make_shared<ipc::NullEventSink>()),
      dispatcher_(app::CommandTable(), std::move(app), pool_) {}

std::future<ipc::Reply> CommandRunner::Start(const std::string& command, Json args) {
  // Shared with the callback, so the promise lives on after Start returns.
  auto promise = std::make_shared<std::promise<ipc::Reply>>();
  ipc::Request req;
  req.command = command;
  req.payload.object = std::move(args);
  req.sink = sink_;
  req.respond = [promise](ipc::Reply r) { promise->set_value(std::move(r)); };
  auto future = promise->get_future();
  // Answers a refused command here; otherwise the promise would be destroyed unfulfilled and the
  // future would throw.
  if (!dispatcher_.DispatchCommand(std::move(req))) {
    promise->set_value(ipc::Reply::Error("no such command " + command));
  }
  return future;
}

Answer CommandRunner::Call(const std::string& command, const Json& args) {
  ipc::Reply reply = Run(command, args);
  if (reply.is_error()) return {false, {}, reply.error()};
  return {true, reply.value(), {}};
}

std::string CommandRunner::Text(const std::string& command, const Json& args) {
  ipc::Reply r = Run(command, args);
  if (r.is_error()) return "ERR " + r.error();
  if (r.kind() == ipc::Reply::Kind::kRaw) return "RAW " + Hex(std::string(r.bytes().begin(), r.bytes().end()));
  return "OK " + r.value().dump();
}

std::string Hex(const std::string& bytes) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  // With a signed char, bytes from 0x80 up could give a negative table index. The bytes 0x0A and
  // 0xFF become `0A FF`.
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

}  // namespace orva::testing
