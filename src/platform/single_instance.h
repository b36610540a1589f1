// One running instance per application identifier: a lock file decides which
// process is first, and a Unix socket beside it carries each later start's
// arguments and working folder to the first one.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace orva::platform {

// What a later start hands to the running instance.
struct HandOver {
  std::vector<std::string> args;
  std::string cwd;
};

// The per-user folder for the lock and the socket: $XDG_RUNTIME_DIR when set,
// else /tmp/orva-<uid> (created with mode 0700).
std::filesystem::path InstanceRuntimeDir();

class InstanceLock {
 public:
  // Becomes the running instance for `app_id`: takes the lock and listens.
  // `on_start` runs on the lock's own thread, once per later start. Returns
  // null when another process holds the lock (or the folder is unusable:
  // `error` then tells why and the caller may run without the lock).
  static std::unique_ptr<InstanceLock> TryAcquire(const std::filesystem::path& dir,
                                                  const std::string& app_id,
                                                  std::function<void(HandOver)> on_start,
                                                  std::string* error);

  // Hands `message` to the running instance, retrying until `timeout` while
  // it is still starting. True when the running instance took it.
  static bool SendHandOver(const std::filesystem::path& dir, const std::string& app_id,
                           const HandOver& message, std::chrono::milliseconds timeout);

  ~InstanceLock();  // stops listening, removes the socket, releases the lock
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

 private:
  InstanceLock(int lock_fd, int listen_fd, std::filesystem::path socket_path,
               std::function<void(HandOver)> on_start);
  void AcceptLoop();

  int lock_fd_;
  int listen_fd_;
  std::filesystem::path socket_path_;
  std::function<void(HandOver)> on_start_;
  std::thread thread_;
};

}  // namespace orva::platform
