// The commands of the external command-line tools: Dreamina and LibTV runs
// and their support, terminal runs, probing and the shell lookups.
#include <chrono>
#include <mutex>

#include "cli/child_support.h"
#include "cli/cli_run.h"
#include "cli/dreamina.h"
#include "cli/libtv.h"
#include "cli/terminal.h"
#include "cli/text_util.h"
#include "cli/cli_commands.h"
#include "platform/process.h"

namespace orva::commands {

// The arguments of these commands, each declared once for its row and its
// handler.
constexpr auto kExePath = ipc::keys::OptText("exePath");
// Read twice by each client run: once for the launch options and once as a separate argument of
// the runner.
constexpr auto kArgs = ipc::keys::TextList("args");
constexpr auto kTimeoutMs = ipc::keys::OptCount("timeoutMs");
// One page argument, "runId", has two declarations: a run may leave it out, but a cancel must name
// the run it means.
constexpr auto kRunIdOptText = ipc::keys::OptText("runId");
constexpr auto kRunIdText = ipc::keys::Text("runId");
constexpr auto kBase64 = ipc::keys::Text("base64");
constexpr auto kMediaKind = ipc::keys::OptText("mediaKind");
constexpr auto kPath = ipc::keys::Text("path");
// Required, yet run_libtv accepts blank text here as "no directory given".
constexpr auto kCwd = ipc::keys::Text("cwd");
constexpr auto kRoot = ipc::keys::Text("root");
constexpr auto kRelCwd = ipc::keys::OptText("relCwd");
// Shared by both terminal commands and the probe.
constexpr auto kCommand = ipc::keys::Text("command");
constexpr auto kId = ipc::keys::Text("id");
constexpr auto kShell = ipc::keys::OptText("shell");

namespace {

// Ten minutes; handed to EffectiveTimeLimit as the default beside the page's own timeoutMs.
constexpr std::chrono::milliseconds kDreaminaDefaultLimit{600000};
// Twenty minutes, twice the Dreamina default.
constexpr std::chrono::milliseconds kLibtvDefaultLimit{1200000};

}  // namespace

// Finds the program, prepares its environment and hands everything to the shared client runner,
// which also gets this tool's state and message texts. The row is asynchronous because the call
// lasts as long as the run does.
Reply run_dreamina(const Args& a, const AppHandle& app) {
  auto& state = cli::DreaminaState();
  // Held until the reply is built, so a second Dreamina run waits here, before its program lookup,
  // until the first has ended.
  std::lock_guard run_lock(state.run_lock);
  // When the lookup finds nothing the bare name is used, so a missing program shows as a failed
  // start and not as an error here.
  std::string exe = cli::FindDreaminaExe(ipc::Read(a, kExePath), app).value_or("dreamina");
  platform::LaunchOptions launch;
  launch.program = exe;
  launch.args = ipc::Read(a, kArgs);
  // With no application data directory there is no place for the runtime folder, so neither the
  // folder nor the variable is set up.
  if (!app.app_data_dir.empty()) {
    std::filesystem::path runtime = cli::DreaminaRuntimeDir(app);
    std::error_code ignored;  // the start decides whether it mattered
    std::filesystem::create_directories(runtime, ignored);
    launch.env.Set("DREAMINA_RUNTIME_DIR", runtime.string());
  }
  cli::ApplyChildEnv(launch.env);
  // The launch options are moved away in this call, so the program name and the arguments are
  // passed again as values of their own.
  return Reply::From(cli::RunClientLocked(state, cli::kDreaminaTexts, std::move(launch), exe, ipc::Read(a, kArgs),
                                          cli::EffectiveTimeLimit(ipc::Read(a, kTimeoutMs), kDreaminaDefaultLimit),
                                          ipc::Read(a, kRunIdOptText)));
}

// Takes no run_lock in this handler: the run to be cancelled holds that lock until it ends, and
// waiting for it here would make the cancel come too late.
Reply dreamina_cancel(const Args& a, const AppHandle&) {
  return Reply::Value(Json(cli::CancelDreaminaRun(cli::DreaminaState(), ipc::Read(a, kRunIdText))));
}

Reply dreamina_resolve(const Args& a, const AppHandle& app) {
  return Reply::From(cli::ResolveDreamina(ipc::Read(a, kExePath), app));
}

Reply dreamina_local_version(const Args&, const AppHandle&) {
  return Reply::Value(Json(cli::DreaminaLocalVersion()));
}

Reply dreamina_uninstall(const Args& a, const AppHandle& app) {
  return Reply::From(cli::UninstallDreamina(ipc::Read(a, kExePath), app));
}

// The media kind is optional and goes on as read, so a missing one is left to StageDreaminaRef to
// settle.
Reply dreamina_stage_ref(const Args& a, const AppHandle& app) {
  return Reply::From(cli::StageDreaminaRef(app, ipc::Read(a, kBase64), ipc::Read(a, kMediaKind)));
}

Reply dreamina_ensure_artifact_dir(const Args&, const AppHandle& app) {
  return Reply::From(cli::EnsureDreaminaArtifactDir(app));
}

Reply dreamina_read_artifact_base64(const Args& a, const AppHandle& app) {
  return Reply::From(cli::ReadDreaminaArtifactBase64(app, ipc::Read(a, kPath)));
}

// Follows the same steps as run_dreamina with LibTV's own state, texts and time limit. It differs
// in taking a working directory from the page and in setting no runtime variable.
Reply run_libtv(const Args& a, const AppHandle&) {
  auto& state = cli::LibtvState();
  std::lock_guard run_lock(state.run_lock);
  std::string exe = cli::FindLibtvExe(ipc::Read(a, kExePath)).value_or("libtv");
  platform::LaunchOptions launch;
  launch.program = exe;
  launch.args = ipc::Read(a, kArgs);
  std::string cwd = cli::Trim(ipc::Read(a, kCwd));
  // The text was trimmed first, so a directory of blanks only counts as none and launch.cwd keeps
  // its default.
  if (!cwd.empty()) {
    std::error_code ignored;  // the start decides whether it mattered
    std::filesystem::create_directories(cwd, ignored);
    launch.cwd = cwd;
  }
  cli::ApplyChildEnv(launch.env);
  return Reply::From(cli::RunClientLocked(state, cli::kLibtvTexts, std::move(launch), exe, ipc::Read(a, kArgs),
                                          cli::EffectiveTimeLimit(ipc::Read(a, kTimeoutMs), kLibtvDefaultLimit),
                                          ipc::Read(a, kRunIdOptText)));
}

Reply libtv_resolve(const Args& a, const AppHandle&) { return Reply::From(cli::ResolveLibtv(ipc::Read(a, kExePath))); }

Reply libtv_cancel(const Args& a, const AppHandle&) {
  return Reply::Value(Json(cli::CancelLibtvRun(cli::LibtvState(), ipc::Read(a, kRunIdText))));
}

// Arguments are read by key, so the order here follows RunTerminal's parameters and need not match
// the row, which lists relCwd before command.
Reply run_terminal(const Args& a, const AppHandle&) {
  return Reply::From(cli::RunTerminal(ipc::Read(a, kRoot), ipc::Read(a, kCommand), ipc::Read(a, kRelCwd)));
}

// A synchronous row, unlike run_terminal: it answers with the result of starting the stream, and
// `app` and the page's id go along to the starter.
Reply run_terminal_stream(const Args& a, const AppHandle& app) {
  return Reply::From(
      cli::StartTerminalStream(app, ipc::Read(a, kId), ipc::Read(a, kCwd), ipc::Read(a, kCommand), ipc::Read(a, kShell)));
}

Reply probe_command(const Args& a, const AppHandle&) {
  return Reply::Value(Json(cli::ProbeCommand(ipc::Read(a, kCommand))));
}

// A missing bash is answered as an error with a fixed text, not as a null value.
Reply git_bash_path(const Args&, const AppHandle&) {
  auto bash = cli::FindGitBash();
  if (!bash) return Reply::Error(cli::kGitBashNotDetected);
  return Reply::Value(Json(bash->string()));
}

// Linux has no App Installer: the lookup always answers its not-found text.
Reply winget_path(const Args&, const AppHandle&) { return Reply::Error(cli::kWingetNotDetected); }

// The table is built on the first call, and the reference stays valid for the rest of the program.
// Each row lists the argument keys its handler reads, so a handler that starts reading another key
// needs it added here too. The kAsync rows also carry an error prefix as their last member; the
// kSync rows have none.
const std::vector<ipc::CommandRow>& CliCommandsRows() {
  static const std::vector<ipc::CommandRow> rows = {
      {"run_dreamina", ipc::Mode::kAsync, {kExePath, kArgs, kTimeoutMs, kRunIdOptText}, run_dreamina, "即梦 CLI 任务异常："},
      {"dreamina_cancel", ipc::Mode::kSync, {kRunIdText}, dreamina_cancel},
      {"dreamina_resolve", ipc::Mode::kSync, {kExePath}, dreamina_resolve},
      {"dreamina_local_version", ipc::Mode::kSync, {}, dreamina_local_version},
      {"dreamina_uninstall", ipc::Mode::kSync, {kExePath}, dreamina_uninstall},
      {"dreamina_stage_ref", ipc::Mode::kSync, {kBase64, kMediaKind}, dreamina_stage_ref},
      {"dreamina_ensure_artifact_dir", ipc::Mode::kSync, {}, dreamina_ensure_artifact_dir},
      {"dreamina_read_artifact_base64", ipc::Mode::kSync, {kPath}, dreamina_read_artifact_base64},
      {"run_libtv", ipc::Mode::kAsync, {kExePath, kArgs, kCwd, kTimeoutMs, kRunIdOptText}, run_libtv, "libtv 调用线程异常："},
      {"libtv_resolve", ipc::Mode::kSync, {kExePath}, libtv_resolve},
      {"libtv_cancel", ipc::Mode::kSync, {kRunIdText}, libtv_cancel},
      {"run_terminal", ipc::Mode::kAsync, {kRoot, kRelCwd, kCommand}, run_terminal, "终端任务异常："},
      {"run_terminal_stream", ipc::Mode::kSync, {kId, kCwd, kCommand, kShell}, run_terminal_stream},
      {"probe_command", ipc::Mode::kAsync, {kCommand}, probe_command, "命令探测异常："},
      {"git_bash_path", ipc::Mode::kSync, {}, git_bash_path},
      {"winget_path", ipc::Mode::kSync, {}, winget_path},
  };
  return rows;
}

}  // namespace orva::commands
