// hostcall: runs host commands through the real dispatcher without a window.
//
//   hostcall [options] COMMAND [JSON-ARGS]   one command; prints OK/ERR
//   hostcall [options] --stdio               newline-delimited JSON requests
//
// Options: --exe-dir DIR (data root), --resource-dir DIR, --channel KEY (the
// argument that receives a channel; its messages print as "CH <json>").
// Broadcast events print as "EV <name> <json>".
#include <csignal>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sodium.h>

#include "ipc/args.h"
#include "ipc/command_table.h"
#include "ipc/dispatcher.h"
#include "ipc/json_parse.h"
#include "platform/paths.h"

namespace {

using orva::Json;
using orva::ipc::Reply;

std::mutex g_out_mu;

void PrintLine(const std::string& line) {
  std::lock_guard lock(g_out_mu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

std::string Base64(const std::vector<uint8_t>& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// One-shot mode: lines "CH <json>" and "EV <name> <json>".
class LineSink : public orva::ipc::EventSink {
 public:
  void Emit(const std::string& event, const std::string& payload) override {
    PrintLine("EV " + event + " " + payload);
  }
  void SendChannel(uint64_t, const std::string& message) override { PrintLine("CH " + message); }
};

// Stdio mode: one JSON object per line.
class StdioSink : public orva::ipc::EventSink {
 public:
  void Emit(const std::string& event, const std::string& payload) override {
    PrintLine("{\"event\":" + Json(event).dump() + ",\"payload\":" + payload + "}");
  }
  void SendChannel(uint64_t id, const std::string& message) override {
    PrintLine("{\"channel\":" + std::to_string(id) + ",\"message\":" + message + "}");
  }
};

// Counts answers still owed, so that the tool exits only after all of them.
class Pending {
 public:
  void Add() {
    std::lock_guard lock(mu_);
    ++n_;
  }
  void Done() {
    std::lock_guard lock(mu_);
    --n_;
    cv_.notify_all();
  }
  void WaitAll() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return n_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int n_ = 0;
};

int Usage() {
  std::fprintf(stderr,
               "usage: hostcall [--exe-dir DIR] [--resource-dir DIR] [--channel KEY] "
               "(COMMAND [JSON-ARGS] | --stdio)\n");
  return 2;
}

int RunOne(orva::ipc::Dispatcher& dispatcher, const std::string& command, const std::string& args_text,
           const std::string& channel_key) {
  orva::ipc::Request req;
  req.command = command;
  if (!args_text.empty()) {
    auto args = orva::parse_outside_json(args_text);
    if (args.fault == orva::JsonFault::kTooDeep) {
      PrintLine("ERR " + orva::ipc::ArgError(command, args.keys[0], orva::kTooDeepDetail));
      return 1;
    }
    if (!args.ok()) {
      std::fprintf(stderr, "hostcall: JSON-ARGS is not valid JSON\n");
      return 2;
    }
    req.payload.object = std::move(args.value);
  }
  if (!channel_key.empty() && req.payload.object.is_object()) {
    req.payload.object[channel_key] = std::string(orva::ipc::kChannelPrefix) + "1";
  }
  req.sink = std::make_shared<LineSink>();
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  int status = 0;
  req.respond = [&](Reply reply) {
    if (reply.kind() == Reply::Kind::kRaw) {
      PrintLine("OK " + std::to_string(reply.bytes().size()) + " bytes");
      PrintLine(Hex(reply.bytes()));
    } else {
      auto enc = reply.Encode();
      PrintLine((enc.ok ? "OK " : "ERR ") + enc.text);
      if (!enc.ok) status = 1;
    }
    std::lock_guard lock(mu);
    done = true;
    cv.notify_all();
  };
  if (!dispatcher.dispatch_command(std::move(req))) {
    PrintLine("ERR " + orva::ipc::NotFoundText(command));
    return 1;
  }
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return done; });
  return status;
}

int RunStdio(orva::ipc::Dispatcher& dispatcher) {
  auto sink = std::make_shared<StdioSink>();
  Pending pending;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    auto parsed = orva::parse_outside_json(line);
    Json& msg = parsed.value;
    if (parsed.fault == orva::JsonFault::kTooDeep && msg.is_object() && parsed.keys[0] == "args") {
      // The id and command came before the arguments: answer that request.
      Json id = msg.value("id", Json(nullptr));
      std::string name = msg.contains("cmd") && msg["cmd"].is_string() ? msg["cmd"].get<std::string>() : "";
      Json out = {{"id", id}, {"err", orva::ipc::ArgError(name, parsed.keys[1], orva::kTooDeepDetail)}};
      PrintLine(out.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace));
      continue;
    }
    if (!parsed.ok() || msg.is_discarded() || !msg.is_object() || !msg.contains("cmd") || !msg["cmd"].is_string()) {
      PrintLine(R"({"id":null,"err":"hostcall: request is not {\"id\",\"cmd\",\"args\"}"})");
      continue;
    }
    Json id = msg.value("id", Json(nullptr));
    orva::ipc::Request req;
    req.command = msg["cmd"].get<std::string>();
    if (auto it = msg.find("bytes"); it != msg.end() && it->is_string()) {
      // A raw bytes payload (base64), as the page may send instead of an object.
      const std::string& b64 = it->get_ref<const std::string&>();
      std::vector<uint8_t> bin(b64.size());
      size_t len = 0;
      sodium_base642bin(bin.data(), bin.size(), b64.data(), b64.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL);
      bin.resize(len);
      req.payload.is_bytes = true;
      req.payload.bytes = std::move(bin);
    } else if (auto a = msg.find("args"); a != msg.end() && !a->is_null()) {
      req.payload.object = *a;
    }
    req.sink = sink;
    pending.Add();
    req.respond = [id, &pending](Reply reply) {
      Json out = Json::object();
      out["id"] = id;
      if (reply.kind() == Reply::Kind::kRaw) {
        out["raw"] = Base64(reply.bytes());
        PrintLine(out.dump());
      } else {
        auto enc = reply.Encode();
        if (enc.ok) {
          PrintLine("{\"id\":" + id.dump() + ",\"ok\":" + enc.text + "}");
        } else {
          out["err"] = enc.text;
          PrintLine(out.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace));
        }
      }
      pending.Done();
    };
    std::string name = req.command;
    if (!dispatcher.dispatch_command(std::move(req))) {
      Json out = {{"id", id}, {"err", orva::ipc::NotFoundText(name)}};
      PrintLine(out.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace));
      pending.Done();
    }
  }
  pending.WaitAll();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return 3;
  std::signal(SIGPIPE, SIG_IGN);
  orva::ipc::AppHandle app;
  if (auto exe = orva::platform::ExecutablePath()) app.exe_dir = exe->parent_path();
  std::string resource_dir, channel_key, command, args_text;
  bool stdio = false;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (a == "--exe-dir") {
      app.exe_dir = std::filesystem::path(next());
    } else if (a == "--resource-dir") {
      resource_dir = next();
    } else if (a == "--channel") {
      channel_key = next();
    } else if (a == "--stdio") {
      stdio = true;
    } else {
      positional.push_back(a);
    }
  }
  app.resource_dir = resource_dir.empty() ? app.exe_dir.value_or(std::filesystem::path(".")) : std::filesystem::path(resource_dir);
  app.app_data_dir = orva::platform::AppDataDir();
  if (!stdio && (positional.empty() || positional.size() > 2)) return Usage();

  orva::ipc::TaskPool pool;
  std::shared_ptr<orva::ipc::EventSink> events;
  if (stdio) {
    events = std::make_shared<StdioSink>();
  } else {
    events = std::make_shared<LineSink>();
  }
  app.events = events;
  orva::ipc::Dispatcher dispatcher(orva::ipc::CommandTable(), app, pool);
  if (stdio) return RunStdio(dispatcher);
  return RunOne(dispatcher, positional[0], positional.size() > 1 ? positional[1] : "", channel_key);
}
