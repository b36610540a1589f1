#include "webview/plugins/process_plugin.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "webview/main_thread.h"

namespace orva::webview {
namespace {

using capability::PluginCall;

// The process's own arguments, as it was started.
std::vector<std::string> OwnArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

void Exit(PluginCall call) {
  const Json& args = call.raw;
  int code = args.contains("code") && args["code"].is_number_integer() ? args["code"].get<int>() : 0;
  call.respond(ipc::Reply::Null());
  // The answer goes out first; then the process ends with that status.
  PostToMainThread([code] {
    std::fflush(nullptr);
    std::exit(code);
  });
}

void Restart(PluginCall call) {
  std::vector<std::string> argv = OwnArguments();
  if (argv.empty()) {
    return call.respond(ipc::Reply::Error("restart failed: the program's arguments cannot be read"));
  }
  call.respond(ipc::Reply::Null());
  PostToMainThread([argv] {
    std::vector<char*> raw;
    for (const auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
    raw.push_back(nullptr);
    std::fflush(nullptr);
    // The same process image starts again; descriptors (the single-instance
    // lock among them) are close-on-exec and so released.
    execv("/proc/self/exe", raw.data());
    std::fprintf(stderr, "restart failed: %s\n", std::strerror(errno));
    std::exit(1);
  });
}

}  // namespace

std::vector<capability::PluginRow> ProcessPluginRows() {
  return {
      {"exit", {}, Exit},
      {"restart", {}, Restart},
  };
}

}  // namespace orva::webview
