// Child processes: the host's one way to start an external program.
//
// A child gets an explicit argv (no shell is involved unless the caller runs
// one), an explicit environment, an optional working folder, standard input
// from the null device and close-on-exec pipes for its two outputs. It leads
// a new process group, so that it can be ended together with everything it
// started. Starting a child makes the host ignore SIGPIPE (a child that
// closes its end early must not kill the host); the child itself gets the
// default disposition back.
//
// Threads: a ChildProcess belongs to one thread at a time; the free functions
// keep no state and may be called from any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace orva::platform {

// An environment as "NAME=value" entries, in the order given to the child.
class Environment {
 public:
  Environment() = default;

  // A snapshot of the host's own environment, read without changing it.
  static Environment Current();

  // The value of `name`, or none when it is not set (an empty value is set).
  std::optional<std::string> Get(std::string_view name) const;
  // Sets or replaces `name`.
  void Set(std::string_view name, std::string_view value);
  const std::vector<std::string>& entries() const { return entries_; }

 private:
  std::vector<std::string> entries_;
};

struct LaunchOptions {
  // A path, or a bare name searched on the PATH of `env`.
  std::string program;
  // The arguments after the program name, each passed as one argument.
  std::vector<std::string> args;
  Environment env = Environment::Current();
  // Empty: the host's working folder.
  std::filesystem::path cwd;
  // An open folder the child starts in (wins over `cwd`); -1: none. The
  // caller keeps it open until Start returns.
  int cwd_fd = -1;
  // Open descriptors the child receives as 3, 4, ... in this order (its
  // "/dev/fd/3", ...); all others above 2 are closed. The caller keeps them
  // open until Start returns.
  std::vector<int> inherit_fds;
  // false: both outputs go to the null device instead of pipes.
  bool capture_output = true;
  // true: standard input is a pipe whose writing end `TakeStdin` hands out
  // (a peer spoken to over its input); false: the null device.
  bool stdin_pipe = false;
  // true (with `capture_output`): standard error goes to the null device and
  // only standard output is a pipe (a peer whose diagnostics nobody reads
  // must never block on a full pipe).
  bool discard_stderr = false;
};

// How a collected child ended.
enum class ChildEnd {
  kExited,      // it ended by itself (or was ended from outside); `code` holds its exit code
  kTimedOut,    // the time limit passed; its process group was ended; `code` is -1
  kWaitFailed,  // asking for its state failed; `code` is -1, `wait_error` says why
};

struct Collected {
  ChildEnd end = ChildEnd::kExited;
  int32_t code = -1;
  std::string out;  // raw bytes of standard output
  std::string err;  // raw bytes of standard error
  std::string wait_error;
};

struct CollectOptions {
  // None: wait as long as the child runs.
  std::optional<std::chrono::milliseconds> time_limit;
  // How often the child's state is asked while its pipes are quiet.
  std::chrono::milliseconds poll_interval{120};
  // Runs once the child has ended (or was ended at the time limit) and before
  // it is reaped, while its process id cannot yet be reused.
  std::function<void()> before_reap;
};

class ChildProcess {
 public:
  // Starts the child. Failure: "<message> (os error N)" of the start (missing
  // program, not executable, bad working folder).
  static Result<ChildProcess> Start(const LaunchOptions& launch);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Closes the pipes; a child not yet reaped is ended (its group) and reaped.
  ~ChildProcess();

  // The child's process id, which is also its process group id.
  pid_t pid() const { return pid_; }

  // Hand the pipe ends over to the caller, who then owns (and closes) them;
  // -1 when there is none. Collect and Stream read only the output pipes
  // left here and first close a standard input pipe that was not taken.
  int TakeStdin();
  int TakeStdout();
  int TakeStderr();

  // Reads both outputs at the same time until the child has ended and both
  // pipes are closed, or until the time limit, when the whole process group
  // is ended. The child is reaped before this returns.
  Collected Collect(const CollectOptions& options = {});

  // Streams both outputs as they arrive: `on_output` gets each chunk with
  // false for standard output, true for standard error, on the calling
  // thread. Returns the exit code once the child has ended and both pipes
  // are closed (-1 for a child ended by a signal or a failed wait).
  int32_t Stream(const std::function<void(bool is_stderr, std::string_view chunk)>& on_output);

 private:
  ChildProcess() = default;
  void CloseFds();

  pid_t pid_ = -1;
  bool reaped_ = false;
  int in_fd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
};

// Ends process group `pgid` (a child started here and all it started) at
// once. Never fails: a group that is gone changes nothing.
void KillProcessGroup(pid_t pgid);

// The first executable regular file named `name` in the folders of `path_list`
// (colon-separated; an empty entry is the working folder). A name with a "/"
// is not searched. None when nothing is found.
std::optional<std::filesystem::path> FindOnPath(std::string_view name, std::string_view path_list);

// The same search over the host's own PATH.
std::optional<std::filesystem::path> FindOnPath(std::string_view name);

// Exit code from a wait status: the code of a normal exit, -1 for a signal.
int32_t ExitCodeFromStatus(int status);

}  // namespace orva::platform
