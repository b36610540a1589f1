// hostcall: runs host commands through the real dispatcher without a window.
//
//   hostcall [options] COMMAND [JSON-ARGS]   one command; prints OK/ERR
//   hostcall [options] --stdio               newline-delimited JSON requests
//   hostcall --list | --help
//
// Options: --exe-dir DIR (data root), --resource-dir DIR, --channel KEY (the
// argument that receives a channel; its messages print as "CH <json>").
// Broadcast events print as "EV <name> <json>".
#include <algorithm>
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
#include "app/command_table.h"
#include "ipc/dispatcher.h"
#include "base/json_parse.h"
#include "platform/paths.h"
#include "base/base64.h"

namespace {

using orva::Json;
using orva::ipc::Reply;

// Guards stdout. Answers, channel messages and events may come from different threads, and all of
// them print through PrintLine.
std::mutex g_out_mu;

// Writes text, newline and flush under one lock, so lines from several threads never mix. The
// flush matters when stdout is a pipe: it is then block-buffered, and a reader waiting for an
// answer would not see it yet.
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
    // High nibble first: 0xa7 gives digits[10], then digits[7], so "a7".
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// One-shot mode: lines "CH <json>" and "EV <name> <json>".
class LineSink : public orva::ipc::EventSink {
 public:
  void Emit(const std::string& event, const std::string& payload) override {
    PrintLine("EV " + event + " " + payload);
  }
  // The channel id is dropped because RunOne hands out a single channel, so there is nothing to
  // tell apart.
  void SendChannel(uint64_t, const std::string& message) override { PrintLine("CH " + message); }
};

// Stdio mode: one JSON object per line.
class StdioSink : public orva::ipc::EventSink {
 public:
  // The event name is plain text and goes through Json for quoting and escaping. The payload is
  // pasted in as it is, so it must already be valid JSON, or the whole output line is not.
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
  // Must be called once for each Add. Notifying while the lock is held keeps WaitAll from
  // returning, and its caller from destroying this object, before notify_all has finished.
  void Done() {
    std::lock_guard lock(mu_);
    --n_;
    cv_.notify_all();
  }
  // Returns at once when nothing is owed. The count can reach zero between two requests, so call
  // this only after the last Add.
  void WaitAll() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return n_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int n_ = 0;
};

constexpr const char* kUsage =
    "usage: hostcall [OPTIONS] COMMAND [JSON-ARGS]\n"
    "       hostcall [OPTIONS] --stdio\n"
    "       hostcall --list | --help\n"
    "\n"
    "Runs the program's host commands through the real dispatcher, without a window.\n"
    "\n"
    "  COMMAND [JSON-ARGS]  run one command; JSON-ARGS is a JSON object, e.g. '{\"url\":\"https://x\"}'.\n"
    "                       Prints \"OK <json>\" (exit 0) or \"ERR <text>\" (exit 1); a raw answer prints\n"
    "                       \"OK <n> bytes\" and the bytes in hex. Channel messages print as \"CH <json>\",\n"
    "                       broadcast events as \"EV <name> <json>\".\n"
    "  --stdio              serve one JSON request {\"id\",\"cmd\",\"args\"} per line on stdin; answers\n"
    "                       {\"id\",\"ok\"|\"err\"|\"raw\"} per line, plus channel and event lines.\n"
    "  --list               list every command: name, sync or async, arguments (key?: optional).\n"
    "  -h, --help           show this help.\n"
    "\n"
    "Options:\n"
    "  --exe-dir DIR        the data root (default: the folder of hostcall)\n"
    "  --resource-dir DIR   the resource folder (default: the data root)\n"
    "  --channel KEY        the argument that receives a channel (one command only)\n";

// A usage fault: names it, points at --help, exit status 2.
int UsageError(const std::string& what) {
  std::fprintf(stderr, "hostcall: %s\nTry 'hostcall --help'.\n", what.c_str());
  return 2;
}

// How an argument kind reads in --list.
const char* KindName(orva::ipc::ArgKind kind) {
  using orva::ipc::ArgKind;
  // Optional kinds share the word of their required form; ListCommands marks the difference with
  // "?:" by asking IsOptionalKind.
  switch (kind) {
    case ArgKind::kText:
    case ArgKind::kOptText:
      return "text";
    case ArgKind::kBool:
    case ArgKind::kOptBool:
      return "bool";
    case ArgKind::kCount:
    case ArgKind::kOptCount:
      return "count";
    case ArgKind::kOptSmallCount:
      return "small count";
    case ArgKind::kNumber:
      return "number";
    case ArgKind::kTextList:
      return "text list";
    case ArgKind::kHeaderList:
      return "headers";
    case ArgKind::kBytes:
    case ArgKind::kOptBytes:
      return "byte list";
    case ArgKind::kTextMap:
      return "text map";
    case ArgKind::kJson:
      return "json";
    case ArgKind::kRecord:
      return "record";
    case ArgKind::kChannel:
      return "channel";
  }
  // Reached only by a value that no case names.
  return "?";
}

// Has to be kept in step with ArgKind by hand: an optional kind left out here would be listed as
// required.
bool IsOptionalKind(orva::ipc::ArgKind kind) {
  using orva::ipc::ArgKind;
  return kind == ArgKind::kOptText || kind == ArgKind::kOptBool || kind == ArgKind::kOptCount ||
         kind == ArgKind::kOptSmallCount || kind == ArgKind::kOptBytes;
}

// One line per command of the table, in its order:
// "fs_read_text          async  root: text, rel: text".
int ListCommands() {
  const auto& table = orva::app::CommandTable();
  size_t width = 0;
  // A first pass finds the longest name, so that the second can align the mode column.
  for (const auto& row : table) width = std::max(width, std::strlen(row.name));
  for (const auto& row : table) {
    std::string line = row.name;
    // Cannot wrap below zero, since width is the largest name length. With a width of 12, a name
    // of 5 letters gets 9 spaces and the mode starts at column 14, counted from zero.
    line.append(width + 2 - line.size(), ' ');
    line += row.mode == orva::ipc::Mode::kSync ? "sync   " : "async  ";
    if (row.args.empty()) line += "(no arguments)";
    for (size_t i = 0; i < row.args.size(); ++i) {
      const auto& arg = row.args[i];
      if (i > 0) line += ", ";
      line += arg.key;
      line += IsOptionalKind(arg.kind) ? "?: " : ": ";
      line += KindName(arg.kind);
    }
    PrintLine(line);
  }
  return 0;
}

// Runs a single command and blocks until its answer has been printed. Returns 0 for an OK or raw
// answer, 1 for an ERR line and 2 when the arguments are not a JSON object.
int RunOne(orva::ipc::Dispatcher& dispatcher, const std::string& command, const std::string& args_text,
           const std::string& channel_key) {
  orva::ipc::Request req;
  req.command = command;
  // An empty text counts as no arguments and is not parsed, so the payload stays as Request
  // creates it.
  if (!args_text.empty()) {
    auto args = orva::ParseOutsideJson(args_text);
    // Nesting that is too deep is reported like a command's own error, on stdout with status 1,
    // and names the top-level argument it was found in. Other bad JSON is a usage fault on stderr.
    if (args.fault == orva::JsonFault::kTooDeep) {
      PrintLine("ERR " + orva::ipc::ArgError(command, args.keys[0], orva::kTooDeepDetail));
      return 1;
    }
    if (!args.ok()) return UsageError("JSON-ARGS is not valid JSON: " + args_text);
    if (!args.value.is_object()) return UsageError("JSON-ARGS must be a JSON object {\"key\": value, ...}");
    req.payload.object = std::move(args.value);
  }
  if (!channel_key.empty() && req.payload.object.is_object()) {
    // Replaces any value JSON-ARGS gave for this key. The number only has to be a valid id, as
    // LineSink does not print it.
    req.payload.object[channel_key] = std::string(orva::ipc::kChannelPrefix) + "1";
  }
  req.sink = std::make_shared<LineSink>();
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  int status = 0;
  // Captures this function's locals by reference, which holds because the wait below keeps them
  // alive until the answer has set done.
  req.respond = [&](Reply reply) {
    if (reply.kind() == Reply::Kind::kRaw) {
      PrintLine("OK " + std::to_string(reply.bytes().size()) + " bytes");
      PrintLine(Hex(reply.bytes()));
    } else {
      auto enc = reply.Encode();
      PrintLine((enc.ok ? "OK " : "ERR ") + enc.text);
      if (!enc.ok) status = 1;
    }
    // Taken after printing, so the answer is out before the waiter can return. Setting done under
    // the lock also makes the earlier write to status visible to the waiting thread.
    std::lock_guard lock(mu);
    done = true;
    cv.notify_all();
  };
  if (!dispatcher.DispatchCommand(std::move(req))) {
    PrintLine("ERR " + orva::ipc::NotFoundText(command));
    return 1;
  }
  std::unique_lock lock(mu);
  // The predicate covers an answer that came before this wait began, when the notification has
  // already passed.
  cv.wait(lock, [&] { return done; });
  return status;
}

// Finds the top-level "id" of a request line that is not valid JSON, as far
// as the line reads before its fault, so that the error answer keeps it.
class IdSeeker {
 public:
  // Stays null when no usable id was read; a later top-level id replaces an earlier one.
  Json id = nullptr;

  bool null() { return Take(nullptr); }
  bool boolean(bool v) { return Take(v); }
  bool number_integer(Json::number_integer_t v) { return Take(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return Take(v); }
  bool number_float(Json::number_float_t v, const std::string&) { return Take(v); }
  bool string(std::string& v) { return Take(v); }
  bool binary(Json::binary_t&) { return Take(nullptr); }
  bool start_object(std::size_t) { return Open(true); }
  bool end_object() { return Close(); }
  bool start_array(std::size_t) { return Open(false); }
  bool end_array() { return Close(); }
  bool key(std::string& k) {
    // Only a key directly inside the outermost object counts. In {"args":{"id":3},"id":7, the
    // first id is met at depth 2 and passed over, and the second, at depth 1, is kept.
    at_id_ = depth_ == 1 && top_is_object_ && k == "id";
    return true;
  }
  // Returning false ends the parse; whatever id was taken before the fault remains.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  // Receives every scalar. The flag is cleared each time, so only the value right after the "id"
  // key is stored.
  bool Take(Json v) {
    if (at_id_ && depth_ == 1) id = std::move(v);
    at_id_ = false;
    return true;
  }
  bool Open(bool object) {
    if (depth_ == 0) top_is_object_ = object;
    at_id_ = false;  // an id that is an object or array is not recovered
    ++depth_;
    return true;
  }
  bool Close() {
    --depth_;
    return true;
  }
  int depth_ = 0;
  bool top_is_object_ = false;
  bool at_id_ = false;
};

// The error answer for a request line that cannot be dispatched, or null when
// the line is a well-formed request. It carries the request's id whenever the
// line has one.
Json BadRequest(const std::string& line, const Json& msg) {
  Json id = nullptr;
  std::string err;
  if (msg.is_discarded()) {
    IdSeeker seeker;
    // The result is ignored: the line is already known to be bad, and only the id collected on the
    // way matters.
    Json::sax_parse(line, &seeker);
    id = seeker.id;
    err = "hostcall: request is not valid JSON";
  } else if (!msg.is_object()) {
    err = R"(hostcall: request is not a JSON object {"id","cmd","args"})";
  } else {
    id = msg.value("id", Json(nullptr));
    auto cmd = msg.find("cmd");
    auto args = msg.find("args");
    auto bytes = msg.find("bytes");
    if (cmd == msg.end() || !cmd->is_string()) {
      err = R"(hostcall: request has no "cmd" text)";
    } else if (bytes != msg.end() && !bytes->is_string()) {
      err = R"(hostcall: "bytes" is not a base64 text)";
    } else if (bytes == msg.end() && args != msg.end() && !args->is_null() && !args->is_object()) {
      err = R"(hostcall: "args" is not a JSON object)";
    } else {
      // Null means that the request is good. It cannot be confused with a fault, which is always
      // an object.
      return nullptr;
    }
  }
  return Json{{"id", id}, {"err", err}};
}

// Serves requests until stdin ends. Bad lines are answered and skipped, and good ones are
// dispatched without waiting, so answers may come in another order than the requests; callers
// match them by id.
int RunStdio(orva::ipc::Dispatcher& dispatcher) {
  auto sink = std::make_shared<StdioSink>();
  Pending pending;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    auto parsed = orva::ParseOutsideJson(line);
    if (parsed.fault == orva::JsonFault::kTooDeep && parsed.value.is_object() && parsed.keys[0] == "args") {
      // The id and command came before the arguments: answer that request.
      const Json& head = parsed.value;
      Json id = head.value("id", Json(nullptr));
      // The contains test must come first, because operator[] on a const Json must not be used
      // with a missing key.
      std::string name = head.contains("cmd") && head["cmd"].is_string() ? head["cmd"].get<std::string>() : "";
      // The path here begins with "args", so the argument's own name is keys[1], where RunOne uses
      // keys[0].
      Json out = {{"id", id}, {"err", orva::ipc::ArgError(name, parsed.keys[1], orva::kTooDeepDetail)}};
      PrintLine(out.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace));
      continue;
    }
    // A discarded value stands for a failed parse; BadRequest tests for it before anything else.
    Json msg = parsed.ok() ? std::move(parsed.value) : Json(Json::value_t::discarded);
    if (Json bad = BadRequest(line, msg); !bad.is_null()) {
      PrintLine(bad.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace));
      continue;
    }
    Json id = msg.value("id", Json(nullptr));
    orva::ipc::Request req;
    // BadRequest has made sure that "cmd" is present and is text, so this cannot throw.
    req.command = msg["cmd"].get<std::string>();
    if (auto it = msg.find("bytes"); it != msg.end() && it->is_string()) {
      // A raw bytes payload (base64), as the page may send instead of an object.
      const std::string& b64 = it->get_ref<const std::string&>();
      // Base64 text is longer than what it encodes, so its own length is enough room: 8 characters
      // give at most 6 bytes. The real length is set by the resize below.
      std::vector<uint8_t> bin(b64.size());
      size_t len = 0;
      // With no end pointer passed, libsodium also fails when characters are left over after the
      // base64 text, so a partly valid string is refused.
      if (sodium_base642bin(bin.data(), bin.size(), b64.data(), b64.size(), nullptr, &len, nullptr,
                            sodium_base64_VARIANT_ORIGINAL) != 0) {
        Json out = {{"id", id}, {"err", R"(hostcall: "bytes" is not a base64 text)"}};
        PrintLine(out.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace));
        continue;
      }
      bin.resize(len);
      req.payload.is_bytes = true;
      req.payload.bytes = std::move(bin);
    } else if (auto a = msg.find("args"); a != msg.end() && !a->is_null()) {
      req.payload.object = *a;
    }
    req.sink = sink;
    // Counted before dispatching, because the answer may call Done before DispatchCommand returns.
    pending.Add();
    // The id is copied because the answer can outlive this loop pass. Pending is held by reference
    // and lives until WaitAll has seen every answer.
    req.respond = [id, &pending](Reply reply) {
      Json out = Json::object();
      out["id"] = id;
      if (reply.kind() == Reply::Kind::kRaw) {
        const auto& raw = reply.bytes();
        out["raw"] = orva::base::Base64Encode(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
        PrintLine(out.dump());
      } else {
        auto enc = reply.Encode();
        if (enc.ok) {
          // The encoded answer is already JSON text, so it is joined in directly instead of being
          // parsed and dumped again.
          PrintLine("{\"id\":" + id.dump() + ",\"ok\":" + enc.text + "}");
        } else {
          out["err"] = enc.text;
          // A strict dump throws on invalid UTF-8. An error text may carry such bytes, so they are
          // replaced and the caller still gets an answer.
          PrintLine(out.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace));
        }
      }
      pending.Done();
    };
    // Kept for the not-found text, since req is moved from in the next statement.
    std::string name = req.command;
    if (!dispatcher.DispatchCommand(std::move(req))) {
      Json out = {{"id", id}, {"err", orva::ipc::NotFoundText(name)}};
      PrintLine(out.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace));
      // Settles the Add above for an unknown command; otherwise WaitAll would never return.
      pending.Done();
    }
  }
  // The end of stdin does not cancel running commands. Their callbacks refer to pending, so it
  // must not go out of scope before they are done.
  pending.WaitAll();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Only a negative result is a failure; 1 means that the library was already initialised. Status
  // 3 keeps this apart from a command error (1) and a usage fault (2).
  if (sodium_init() < 0) return 3;
  // A reader that closes the pipe early then causes failed writes instead of killing the process.
  std::signal(SIGPIPE, SIG_IGN);
  orva::ipc::AppHandle app;
  if (auto exe = orva::platform::ExecutablePath()) app.exe_dir = exe->parent_path();
  std::string resource_dir, channel_key;
  bool stdio = false;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // An option that takes a value; a missing value is a usage fault.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      // Advancing i makes the loop skip the value. The value is taken as it stands, even when it
      // begins with a dash.
      out = argv[++i];
      return true;
    };
    std::string dir;
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--list") {
      // Acts as soon as it is reached, like --help, so arguments after it are not checked.
      return ListCommands();
    } else if (a == "--exe-dir") {
      if (!value(dir)) return UsageError("option --exe-dir needs a folder");
      app.exe_dir = std::filesystem::path(dir);
    } else if (a == "--resource-dir") {
      if (!value(resource_dir)) return UsageError("option --resource-dir needs a folder");
    } else if (a == "--channel") {
      if (!value(channel_key)) return UsageError("option --channel needs an argument key");
    } else if (a == "--stdio") {
      stdio = true;
    } else if (a.size() > 1 && a[0] == '-' && !(a[1] >= '0' && a[1] <= '9')) {
      // Command names never start with "-"; JSON-ARGS may only as a number.
      return UsageError("unknown option " + a);
    } else {
      // A lone "-" and numbers such as "-5" also land here. As JSON-ARGS, "-5" parses, but RunOne
      // then refuses it because it is not an object.
      positional.push_back(a);
    }
  }
  // Settled after the loop, so that the default follows --exe-dir wherever it stands on the
  // command line. The working folder is the last resort when the program's own path is unknown.
  app.resource_dir = resource_dir.empty() ? app.exe_dir.value_or(std::filesystem::path(".")) : std::filesystem::path(resource_dir);
  app.app_data_dir = orva::platform::AppDataDir();
  if (stdio && !positional.empty()) return UsageError("--stdio reads its commands from stdin: " + positional[0]);
  if (!stdio && positional.empty()) return UsageError("a COMMAND (or --stdio) is needed");
  if (!stdio && positional.size() > 2) return UsageError("too many arguments after JSON-ARGS: " + positional[2]);

  // Declared before the dispatcher that is given it, so it is destroyed after the dispatcher.
  orva::ipc::TaskPool pool;
  std::shared_ptr<orva::ipc::EventSink> events;
  if (stdio) {
    events = std::make_shared<StdioSink>();
  } else {
    events = std::make_shared<LineSink>();
  }
  // Set before the dispatcher is built from app. Broadcast events use this sink, while requests
  // carry their own; both end in PrintLine and share its lock.
  app.events = events;
  orva::ipc::Dispatcher dispatcher(orva::app::CommandTable(), app, pool);
  if (stdio) return RunStdio(dispatcher);
  return RunOne(dispatcher, positional[0], positional.size() > 1 ? positional[1] : "", channel_key);
}
