#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <utility>

#include "base/os_error.h"

extern char** environ;

namespace orva::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char kDefaultPath[] = "/usr/local/bin:/usr/bin:/bin";
// After a time-out ends the group, what is still buffered in the pipes is
// read for at most this long (a process that left the group may hold them).
constexpr std::chrono::milliseconds kDrainGrace{300};

void IgnoreSigpipeOnce() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool IsExecutableFile(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::access(p.c_str(), X_OK) == 0;
}

// Reads what one readable pipe has; closes it at the end of the stream or at
// a read error (what was read so far stays).
void ReadSome(int& fd, const std::function<void(std::string_view)>& sink) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      sink(std::string_view(buf, static_cast<size_t>(n)));
      return;
    }
    if (n < 0 && errno == EINTR) continue;
    CloseFd(fd);
    return;
  }
}

// Waits up to `timeout` (negative: no limit) for output on the open pipes,
// or for the child's end when `exit_fd` (a process descriptor) is given, and
// hands every chunk to `sink`.
void PumpOnce(int& out_fd, int& err_fd, int timeout_ms,
              const std::function<void(bool, std::string_view)>& sink, int exit_fd = -1) {
  pollfd fds[3];
  nfds_t n = 0;
  if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
  if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
  if (exit_fd >= 0) fds[n++] = {exit_fd, POLLIN, 0};
  int rc = ::poll(n ? fds : nullptr, n, timeout_ms);
  if (rc <= 0) return;
  for (nfds_t i = 0; i < n; ++i) {
    if (fds[i].revents == 0 || fds[i].fd == exit_fd) continue;
    bool is_err = fds[i].fd == err_fd;
    int& fd = is_err ? err_fd : out_fd;
    ReadSome(fd, [&](std::string_view chunk) { sink(is_err, chunk); });
  }
}

int MillisUntil(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Blocks until `pid` ends, retrying interrupted waits; its exit code, or -1
// when it cannot be waited for.
int32_t WaitForExit(pid_t pid) {
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  return r == pid ? ExitCodeFromStatus(status) : -1;
}

}  // namespace

Environment Environment::Current() {
  Environment env;
  for (char** e = environ; e && *e; ++e) env.entries_.emplace_back(*e);
  return env;
}

std::optional<std::string> Environment::Get(std::string_view name) const {
  for (const auto& entry : entries_) {
    if (entry.size() > name.size() && entry[name.size()] == '=' && entry.compare(0, name.size(), name) == 0) {
      return entry.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

void Environment::Set(std::string_view name, std::string_view value) {
  std::string entry = std::string(name) + "=" + std::string(value);
  for (auto& e : entries_) {
    if (e.size() > name.size() && e[name.size()] == '=' && e.compare(0, name.size(), name) == 0) {
      e = std::move(entry);
      return;
    }
  }
  entries_.push_back(std::move(entry));
}

std::optional<std::filesystem::path> FindOnPath(std::string_view name, std::string_view path_list) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  size_t start = 0;
  for (;;) {
    size_t colon = path_list.find(':', start);
    std::string_view dir = path_list.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : std::string(dir)) / std::string(name);
    if (IsExecutableFile(candidate)) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    start = colon + 1;
  }
}

std::optional<std::filesystem::path> FindOnPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  return FindOnPath(name, path ? path : kDefaultPath);
}

int32_t ExitCodeFromStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -1;
}

void KillProcessGroup(pid_t pgid) {
  // 0 and 1 would address the host's own group or every process.
  if (pgid <= 1) return;
  ::kill(-pgid, SIGKILL);
}

Result<ChildProcess> ChildProcess::Start(const LaunchOptions& launch) {
  IgnoreSigpipeOnce();

  std::filesystem::path program = launch.program;
  if (launch.program.find('/') == std::string::npos) {
    auto path = launch.env.Get("PATH");
    auto found = FindOnPath(launch.program, path ? *path : kDefaultPath);
    if (!found) return Err(base::OsErrorText(ENOENT));
    program = *found;
  }
  // The working folder changes before exec: a relative program path must not
  // be read against it.
  std::error_code ec;
  if (program.is_relative()) program = std::filesystem::absolute(program, ec);

  int in_pipe[2] = {-1, -1};
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  auto close_all = [&] {
    for (int* fd : {&in_pipe[0], &in_pipe[1], &out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1]}) {
      CloseFd(*fd);
    }
  };
  if ((launch.stdin_pipe && ::pipe2(in_pipe, O_CLOEXEC) != 0) ||
      (launch.capture_output && (::pipe2(out_pipe, O_CLOEXEC) != 0 ||
                               (!launch.discard_stderr && ::pipe2(err_pipe, O_CLOEXEC) != 0)))) {
    int e = errno;
    close_all();
    return Err(base::OsErrorText(e));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (launch.stdin_pipe) {
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (launch.capture_output) {
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    if (launch.discard_stderr) {
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    } else {
      posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    }
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // Handed-down descriptors are first copied above every target number, so
  // that placing one at 3 + i never overwrites another still to be placed.
  std::vector<int> handed;
  for (int fd : launch.inherit_fds) {
    int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 3 + static_cast<int>(launch.inherit_fds.size()));
    if (high < 0) {
      int e = errno;
      for (int h : handed) ::close(h);
      posix_spawn_file_actions_destroy(&actions);
      close_all();
      return Err(base::OsErrorText(e));
    }
    handed.push_back(high);
  }
  for (size_t i = 0; i < handed.size(); ++i) {
    posix_spawn_file_actions_adddup2(&actions, handed[i], 3 + static_cast<int>(i));
  }
  // The folder changes before the close below, which may close cwd_fd.
  if (launch.cwd_fd >= 0) {
    posix_spawn_file_actions_addfchdir_np(&actions, launch.cwd_fd);
  } else if (!launch.cwd.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, launch.cwd.c_str());
  }
  // Descriptors other threads opened without close-on-exec stay in the host.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3 + static_cast<int>(handed.size()));

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigfillset(&defaults);
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(launch.program.c_str()));
  for (const auto& a : launch.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : launch.env.entries()) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  for (int h : handed) ::close(h);
  CloseFd(in_pipe[0]);
  CloseFd(out_pipe[1]);
  CloseFd(err_pipe[1]);
  if (rc != 0) {
    close_all();
    return Err(base::OsErrorText(rc));
  }
  ChildProcess child;
  child.pid_ = pid;
  child.in_fd_ = in_pipe[1];
  child.out_fd_ = out_pipe[0];
  child.err_fd_ = err_pipe[0];
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    CloseFds();
    pid_ = other.pid_;
    reaped_ = other.reaped_;
    in_fd_ = other.in_fd_;
    out_fd_ = other.out_fd_;
    err_fd_ = other.err_fd_;
    other.pid_ = -1;
    other.in_fd_ = other.out_fd_ = other.err_fd_ = -1;
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  CloseFds();
  if (pid_ > 0 && !reaped_) {
    KillProcessGroup(pid_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

void ChildProcess::CloseFds() {
  CloseFd(in_fd_);
  CloseFd(out_fd_);
  CloseFd(err_fd_);
}

int ChildProcess::TakeStdin() { return std::exchange(in_fd_, -1); }
int ChildProcess::TakeStdout() { return std::exchange(out_fd_, -1); }
int ChildProcess::TakeStderr() { return std::exchange(err_fd_, -1); }

Collected ChildProcess::Collect(const CollectOptions& options) {
  CloseFd(in_fd_);  // nothing more will be written: the child sees the end
  Collected result;
  auto sink = [&](bool is_err, std::string_view chunk) { (is_err ? result.err : result.out).append(chunk); };
  const auto start = Clock::now();
  const std::optional<Clock::time_point> deadline =
      options.time_limit ? std::optional(start + *options.time_limit) : std::nullopt;
  bool exited = false;
  // Wakes the loop the moment the child ends; without it (old kernels) the
  // state is asked every poll interval. Called through syscall() because the
  // C library's header declares it without C linkage.
  int exit_fd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  struct ExitFdCloser {
    int& fd;
    ~ExitFdCloser() { CloseFd(fd); }
  } exit_fd_closer{exit_fd};

  auto reap = [&]() -> int32_t {
    if (options.before_reap) options.before_reap();
    const int32_t code = WaitForExit(pid_);
    reaped_ = true;
    return code;
  };
  auto drain_briefly = [&] {
    auto until = Clock::now() + kDrainGrace;
    while ((out_fd_ >= 0 || err_fd_ >= 0) && Clock::now() < until) {
      PumpOnce(out_fd_, err_fd_, MillisUntil(until), sink);
    }
    CloseFds();
  };

  for (;;) {
    if (!exited) {
      // Looks without reaping, so the id stays reserved until `before_reap`.
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        if (errno == EINTR) continue;
        result.end = ChildEnd::kWaitFailed;
        result.wait_error = base::OsErrorText(errno);
        result.code = -1;
        // Not ours to end or reap any more.
        reaped_ = true;
        if (options.before_reap) options.before_reap();
        drain_briefly();
        return result;
      }
      exited = info.si_pid == pid_;
    }
    if (exited && out_fd_ < 0 && err_fd_ < 0) {
      result.end = ChildEnd::kExited;
      result.code = reap();
      return result;
    }
    if (deadline && Clock::now() >= *deadline) {
      // The whole group goes, so that a descendant holding the pipes cannot
      // keep the caller waiting.
      KillProcessGroup(pid_);
      int32_t code = reap();
      drain_briefly();
      if (exited) {
        result.end = ChildEnd::kExited;
        result.code = code;
      } else {
        result.end = ChildEnd::kTimedOut;
        result.code = -1;
      }
      return result;
    }
    int wait_ms = static_cast<int>(options.poll_interval.count());
    if (deadline) wait_ms = std::min(wait_ms, MillisUntil(*deadline));
    // Once the child has ended only its pipes matter: wait on them alone.
    if (exited && !deadline) wait_ms = -1;
    PumpOnce(out_fd_, err_fd_, wait_ms, sink, exited ? -1 : exit_fd);
  }
}

int32_t ChildProcess::Stream(const std::function<void(bool, std::string_view)>& on_output) {
  CloseFd(in_fd_);
  while (out_fd_ >= 0 || err_fd_ >= 0) PumpOnce(out_fd_, err_fd_, -1, on_output);
  const int32_t code = WaitForExit(pid_);
  reaped_ = true;
  return code;
}

}  // namespace orva::platform
