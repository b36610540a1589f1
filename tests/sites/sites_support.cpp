#include "sites_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "ipc/command_table.h"
#include "ipc/dispatcher.h"

namespace sites_test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string templ = (fs::temp_directory_path() / "orva-sites-XXXXXX").string();
  path_ = mkdtemp(templ.data());
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

Answer Call(const std::string& command, const orva::Json& args, const fs::path& data_root,
            const fs::path& resource_dir) {
  orva::ipc::AppHandle app;
  app.exe_dir = data_root;
  app.resource_dir = resource_dir;
  app.app_data_dir = data_root / "appdata";
  app.events = std::make_shared<orva::ipc::NullEventSink>();
  orva::ipc::TaskPool pool;
  orva::ipc::Dispatcher dispatcher(orva::ipc::CommandTable(), app, pool);
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  Answer answer;
  orva::ipc::Request req;
  req.command = command;
  req.payload.object = args;
  req.sink = app.events;
  req.respond = [&](orva::ipc::Reply reply) {
    std::lock_guard lock(mu);
    if (reply.is_error()) {
      answer.error = reply.error();
    } else {
      answer.ok = true;
      answer.value = reply.value();
    }
    done = true;
    cv.notify_all();
  };
  if (!dispatcher.dispatch_command(std::move(req))) {
    answer.error = "no such command";
    return answer;
  }
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return done; });
  return answer;
}

bool HaveKeyring() { return std::getenv("ORVA_SITES_TEST_KEYRING") != nullptr; }

std::string Shell(const std::string& command, int* status) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  int st = pclose(p);
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace sites_test
