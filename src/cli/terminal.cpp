/*
 * Runs shell commands in a chosen folder, either waiting for the whole output or passing it on
 * line by line. Both forms create the folder, write the audit record and only then start the
 * child. A streamed run hands its child to a detached thread, where two LineEmitter objects cut
 * the raw bytes into lines, decode them and emit events, followed by the closing event. Probes
 * skip the folder and the audit record and look only at the exit code.
 */
#include "cli/terminal.h"

#include <fcntl.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "cli/child_support.h"
#include "cli/cli_output.h"
#include "cli/text_util.h"
#include "cli/user_folders.h"
#include "files/beneath.h"
#include "base/os_error.h"
#include "files/path_guard.h"
#include "platform/process.h"
#include "base/text.h"

namespace orva::cli {
namespace fs = std::filesystem;
namespace {

constexpr const char kGitDownloadSite[] = "https://git-scm.com/downloads";

bool IsSkillDataName(const fs::path& name) {
  return base::EqualsIgnoreAsciiCase(name.string(), "skill-data");
}

Status CreateFolder(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (!ec && !fs::is_directory(dir, ec)) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) return Err(base::OsErrorText(ec));
  return Ok();
}

// Splits one output stream into lines and emits each as "cli-log".
class LineEmitter {
 public:
  LineEmitter(const ipc::AppHandle& app, const std::string& id) : app_(app), id_(id) {}

  // Chunks may end anywhere, so the bytes after the last newline wait in pending_. "ab\ncd"
  // followed by "e\n" emits "ab" and then "cde". Decoding whole lines also keeps a character split
  // between two chunks in one piece.
  void Feed(std::string_view chunk) {
    pending_.append(chunk);
    size_t start = 0;
    for (size_t lf; (lf = pending_.find('\n', start)) != std::string::npos; start = lf + 1) {
      Emit(std::string_view(pending_).substr(start, lf - start));
    }
    pending_.erase(0, start);
  }
  // Emits a last line that had no newline. Output that ended with one leaves nothing pending and
  // adds no extra empty line.
  void Finish() {
    if (!pending_.empty()) Emit(pending_);
    pending_.clear();
  }

 private:
  void Emit(std::string_view piece) {
    std::string line = DecodeCliOutput(piece);
    while (!line.empty() && line.back() == '\r') line.pop_back();
    app_.Emit("cli-log", ToJson(CliLogPayload{id_, std::move(line)}));
  }

  // Both references must outlive the emitter; in a streamed run they point to the copies held by
  // the thread's lambda.
  const ipc::AppHandle& app_;
  const std::string& id_;
  std::string pending_;
};

}  // namespace

fs::path TerminalAuditDir(const fs::path& cwd) {
  // The nearest match wins: "/a/skill-data/b" gives "/a/skill-data/.logs". A relative path runs
  // out to empty, but the parent of "/" is "/" itself, so the break is what ends the loop there.
  for (fs::path dir = cwd; !dir.empty(); dir = dir.parent_path()) {
    if (IsSkillDataName(dir.filename())) return dir / ".logs";
    if (dir == dir.parent_path()) break;
  }
  if (auto local = LocalAppDataDir()) return *local / "KestrelPalvo" / "logs";
  std::error_code ec;
  return fs::temp_directory_path(ec) / "KestrelPalvo" / "logs";
}

void AppendTerminalAudit(const fs::path& cwd, const std::string& command) {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  if (ms < 0) ms = 0;
  fs::path dir = TerminalAuditDir(cwd);
  std::error_code ec;
  fs::create_directories(dir, ec);
  std::ofstream out(dir / "terminal-audit.log", std::ios::binary | std::ios::app);
  // A log that cannot be opened is ignored, so a missing record does not stop the command.
  if (!out) return;
  out << "[" << ms << "] cwd=" << files::PathText(cwd) << " command=" << command << "\n";
}

Result<TerminalRunResult> RunTerminal(const std::string& root, const std::string& command,
                                      const std::optional<std::string>& rel_cwd) {
  fs::path cwd = root;
  files::UniqueFd cwd_fd;
  if (rel_cwd && !rel_cwd->empty()) {
    // Made and opened below the root by descriptor, and the command starts
    // in the folder opened, so no link swapped in leads it out.
    if (auto made = files::MakeDirsBelow(root, *rel_cwd); !made.ok()) return made.take_error();
    auto dir = files::RootDir::Open(root, *rel_cwd, false);
    if (!dir.ok()) return dir.take_error();
    auto opened = dir->OpenBelow(*rel_cwd, O_RDONLY | O_DIRECTORY);
    if (!opened.ok()) return opened.take_error();
    cwd_fd = std::move(*opened);
    cwd = files::JoinUnderRoot(root, *rel_cwd);
  }
  // Without rel_cwd this is the step that creates the root itself.
  if (auto made = CreateFolder(cwd); !made.ok()) return made.take_error();
  AppendTerminalAudit(cwd, command);

  platform::LaunchOptions launch = CmdCommand(command);
  launch.cwd = cwd;
  // cwd_fd is owned by this function, so the descriptor stays open while the child is being
  // started.
  launch.cwd_fd = cwd_fd.get();
  auto child = platform::ChildProcess::Start(launch);
  if (!child.ok()) return child.take_error();
  platform::Collected got = child->Collect();
  // A non-zero exit code is still a successful Result; errors are returned only for the folder
  // steps and a failed start.
  return TerminalRunResult{got.code, DecodeCliOutput(got.out), DecodeCliOutput(got.err)};
}

Status StartTerminalStream(const ipc::AppHandle& app, const std::string& id, const std::string& cwd,
                           const std::string& command, const std::optional<std::string>& shell) {
  fs::path dir = Trim(cwd);
  if (dir.empty()) dir = app.app_data_dir / "terminal";
  if (auto made = CreateFolder(dir); !made.ok()) return made.take_error();
  // Recorded before the shell is looked up: a run that fails to start still
  // leaves its record.
  AppendTerminalAudit(dir, command);

  platform::LaunchOptions launch;
  // The comparison is exact: "Bash" or an absent shell takes the CmdCommand branch.
  if (shell && *shell == "bash") {
    auto bash = FindGitBash();
    if (!bash) return Err(std::string("未找到 Git Bash，请先安装 Git for Windows（") + kGitDownloadSite + "）后重试");
    launch.program = bash->string();
    launch.args = {"-lc", command};
    ApplyChildEnv(launch.env);
  } else {
    launch = CmdCommand(command);
  }
  launch.cwd = dir;
  auto child = platform::ChildProcess::Start(launch);
  if (!child.ok()) return child.take_error();

  // One thread reads both pipes and emits every line before "cli-done", so
  // the page never sees the end of a run ahead of its output.
  std::thread([app, id, child = std::move(*child)]() mutable {
    // Each stream has its own emitter, so half a line from stdout is not joined to bytes from
    // stderr.
    LineEmitter out(app, id), err(app, id);
    int32_t code = child.Stream([&](bool is_err, std::string_view chunk) { (is_err ? err : out).Feed(chunk); });
    out.Finish();
    err.Finish();
    app.Emit("cli-done", ToJson(CliDonePayload{id, code}));
  }).detach();
  return Ok();
}

bool ProbeCommand(const std::string& command) {
  platform::LaunchOptions launch = CmdCommand(command);
  launch.capture_output = false;
  auto child = platform::ChildProcess::Start(launch);
  if (!child.ok()) return false;
  // The callback discards what it gets, since only the exit code counts. A command that cannot
  // start and one that exits with non-zero give the same false.
  return child->Stream([](bool, std::string_view) {}) == 0;
}

std::optional<fs::path> FindGitBash() { return platform::FindOnPath("bash"); }

}  // namespace orva::cli
