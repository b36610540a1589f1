// Shared fixtures of the file tests: a scoped temporary folder, byte
// helpers and the real command table behind a dispatcher.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include "ipc/command_table.h"
#include "ipc/dispatcher.h"

namespace orva::files::testing {

// A fresh folder under the system temp folder, removed with everything in
// it when the test ends (also when it fails).
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orva-files-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

inline std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteAll(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string Hex(const std::string& bytes) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// Runs commands of the real table and waits for each answer.
class Commands {
 public:
  explicit Commands(ipc::AppHandle app = {}) : dispatcher_(ipc::CommandTable(), std::move(app), pool_) {}

  ipc::Reply Call(const std::string& name, const Json& args) {
    auto state = std::make_shared<State>();
    ipc::Request req;
    req.command = name;
    req.payload.object = args;
    req.sink = std::make_shared<ipc::NullEventSink>();
    req.respond = [state](ipc::Reply r) {
      std::lock_guard lock(state->mu);
      state->reply.emplace(std::move(r));
      state->cv.notify_all();
    };
    if (!dispatcher_.dispatch_command(std::move(req))) return ipc::Reply::Error("no such command " + name);
    std::unique_lock lock(state->mu);
    state->cv.wait(lock, [&] { return state->reply.has_value(); });
    return std::move(*state->reply);
  }

  // The answer as text: "OK <json>" or "ERR <text>".
  std::string Text(const std::string& name, const Json& args) {
    ipc::Reply r = Call(name, args);
    if (r.is_error()) return "ERR " + r.error();
    if (r.kind() == ipc::Reply::Kind::kRaw) return "RAW " + Hex(std::string(r.bytes().begin(), r.bytes().end()));
    return "OK " + r.value().dump();
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<ipc::Reply> reply;
  };
  ipc::TaskPool pool_;
  ipc::Dispatcher dispatcher_;
};

}  // namespace orva::files::testing
