// The system opener on Linux: `xdg-open` found on PATH (GIO's default
// handler when it is missing) and the FileManager1 D-Bus service for showing
// a file in its folder.
#include "platform/opener.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

extern char** environ;

namespace orva::platform {
namespace {

// How long Open waits for `xdg-open` to report a failure. Desktop handlers
// return at once after starting the program; the generic fallback may keep
// running with the program, so a child still running then counts as handed
// over and is reaped in the background.
constexpr std::chrono::milliseconds kHandOverWait{2000};
constexpr int kDbusTimeoutMs = 3000;

std::string OsErrorText(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

// The first executable regular file named `name` in PATH, or none.
std::optional<std::string> FindOnPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) {
      std::string candidate = std::string(dir) + "/" + std::string(name);
      struct stat st {};
      if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

// The exit status of a child, shared with the thread that reaps it.
struct ChildState {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<int> status;
};

Status SpawnXdgOpen(const std::string& exe, const std::string& target) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A group of its own, so that signals meant for the host's group do not
  // reach the programs the handler starts.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  std::string arg0 = exe;
  std::string arg1 = target;
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, exe.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Err(OsErrorText(rc));

  auto state = std::make_shared<ChildState>();
  std::thread([pid, state] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::lock_guard lock(state->mu);
    state->status = status;
    state->cv.notify_all();
  }).detach();

  std::unique_lock lock(state->mu);
  if (!state->cv.wait_for(lock, kHandOverWait, [&] { return state->status.has_value(); })) {
    return Ok();
  }
  int status = *state->status;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return Ok();
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return Err("系统打开程序失败（xdg-open 退出码 " + std::to_string(code) + "）：" + target);
}

// A URL stays as it is; anything else is read as a path.
std::string ToUri(const std::string& target) {
  if (g_uri_is_valid(target.c_str(), G_URI_FLAGS_NONE, nullptr) && !target.empty() &&
      target[0] != '/') {
    return target;
  }
  GFile* file = g_file_new_for_path(target.c_str());
  char* uri = g_file_get_uri(file);
  std::string out = uri ? uri : target;
  g_free(uri);
  g_object_unref(file);
  return out;
}

Status LaunchWithGio(const std::string& target) {
  GError* error = nullptr;
  std::string uri = ToUri(target);
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return Ok();
  std::string text = error ? error->message : "无法打开：" + target;
  if (error) g_error_free(error);
  return Err(text);
}

// Asks the session's file manager to show the file selected.
bool ShowItemsOverDbus(const std::filesystem::path& file) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    if (error) g_error_free(error);
    return false;
  }
  GFile* gfile = g_file_new_for_path(file.c_str());
  char* uri = g_file_get_uri(gfile);
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri);
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, kDbusTimeoutMs, nullptr, &error);
  g_free(uri);
  g_object_unref(gfile);
  g_object_unref(bus);
  if (!reply) {
    if (error) g_error_free(error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

class LinuxOpener : public Opener {
 public:
  Status Open(const std::string& target) override {
    // A path beginning with "-" would read as an option of xdg-open.
    if (!target.empty() && target[0] == '-') return Open("./" + target);
    if (auto exe = FindOnPath("xdg-open")) return SpawnXdgOpen(*exe, target);
    return LaunchWithGio(target);
  }

  Status Reveal(const std::filesystem::path& file) override {
    if (ShowItemsOverDbus(file)) return Ok();
    std::filesystem::path parent = file.parent_path();
    return Open(parent.empty() ? std::string(".") : parent.string());
  }
};

std::atomic<Opener*> g_override{nullptr};

}  // namespace

Opener& SystemOpener() {
  if (Opener* fake = g_override.load()) return *fake;
  static LinuxOpener opener;
  return opener;
}

TEST_ScopedOpener::TEST_ScopedOpener(Opener* fake) : previous_(g_override.exchange(fake)) {}

TEST_ScopedOpener::~TEST_ScopedOpener() { g_override.store(previous_); }

}  // namespace orva::platform
