// Shell commands for the page: one-shot runs, streamed runs with their
// output as "cli-log" events and a closing "cli-done", command probes, and
// the audit log every run is recorded in.
//
// Threads: one-shot runs and probes block their pool thread until the shell
// ends; a streamed run answers once its child has started and lives on in a
// thread of its own.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "ipc/host.h"
#include "cli/cli_records.h"
#include "base/result.h"

namespace orva::cli {

inline constexpr const char kGitBashNotDetected[] = "未检测到 Git Bash";
inline constexpr const char kWingetNotDetected[] = "未检测到 winget（App Installer）";

// Runs `command` through /bin/sh in `root`, or in root/`rel_cwd` (path
// guarded, created when missing), and answers its exit code and output.
Result<TerminalRunResult> RunTerminal(const std::string& root, const std::string& command,
                                      const std::optional<std::string>& rel_cwd);

// Starts `command` in `cwd` (blank: the local data folder's "terminal"),
// through bash -lc when `shell` is exactly "bash", else /bin/sh. Each output
// line becomes a "cli-log" {id, line} event; "cli-done" {id, code} follows
// the last of them.
Status StartTerminalStream(const ipc::AppHandle& app, const std::string& id, const std::string& cwd,
                           const std::string& command, const std::optional<std::string>& shell);

// True exactly when `command` started through /bin/sh and exited with 0.
bool ProbeCommand(const std::string& command);

// Git Bash's stand-in: bash on PATH.
std::optional<std::filesystem::path> FindGitBash();

// The folder of terminal-audit.log for a run in `cwd`: the .logs folder of
// `cwd` or its nearest ancestor named skill-data (ASCII case ignored), else
// KestrelPalvo/logs in the local application data folder, else in the
// temporary folder.
std::filesystem::path TerminalAuditDir(const std::filesystem::path& cwd);

// Appends "[<ms since epoch>] cwd=<cwd> command=<command>\n". Never fails.
void AppendTerminalAudit(const std::filesystem::path& cwd, const std::string& command);

}  // namespace orva::cli
