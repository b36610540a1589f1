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
#include "ipc/handlers.h"
#include "platform/process.h"

namespace orva::commands {
namespace {

constexpr std::chrono::milliseconds kDreaminaDefaultLimit{600000};
constexpr std::chrono::milliseconds kLibtvDefaultLimit{1200000};

}  // namespace

Reply run_dreamina(const Args& a, const AppHandle& app) {
  auto& state = cli::DreaminaState();
  std::lock_guard run_lock(state.run_lock);
  std::string exe = cli::find_dreamina_exe(a.opt_text("exePath"), app).value_or("dreamina");
  platform::LaunchOptions launch;
  launch.program = exe;
  launch.args = a.texts("args");
  if (!app.app_data_dir.empty()) {
    std::filesystem::path runtime = cli::DreaminaRuntimeDir(app);
    std::error_code ignored;  // the start decides whether it mattered
    std::filesystem::create_directories(runtime, ignored);
    launch.env.Set("DREAMINA_RUNTIME_DIR", runtime.string());
  }
  cli::apply_child_env(launch.env);
  return Reply::From(cli::RunClientLocked(state, cli::kDreaminaTexts, std::move(launch), exe, a.texts("args"),
                                          cli::EffectiveTimeLimit(a.opt_count("timeoutMs"), kDreaminaDefaultLimit),
                                          a.opt_text("runId")));
}

Reply dreamina_cancel(const Args& a, const AppHandle&) {
  return Reply::Value(Json(cli::CancelDreaminaRun(cli::DreaminaState(), a.text("runId"))));
}

Reply dreamina_resolve(const Args& a, const AppHandle& app) {
  return Reply::From(cli::ResolveDreamina(a.opt_text("exePath"), app));
}

Reply dreamina_local_version(const Args&, const AppHandle&) {
  return Reply::Value(Json(cli::DreaminaLocalVersion()));
}

Reply dreamina_uninstall(const Args& a, const AppHandle& app) {
  return Reply::From(cli::UninstallDreamina(a.opt_text("exePath"), app));
}

Reply dreamina_stage_ref(const Args& a, const AppHandle& app) {
  return Reply::From(cli::StageDreaminaRef(app, a.text("base64"), a.opt_text("mediaKind")));
}

Reply dreamina_ensure_artifact_dir(const Args&, const AppHandle& app) {
  return Reply::From(cli::EnsureDreaminaArtifactDir(app));
}

Reply dreamina_read_artifact_base64(const Args& a, const AppHandle& app) {
  return Reply::From(cli::ReadDreaminaArtifactBase64(app, a.text("path")));
}

Reply run_libtv(const Args& a, const AppHandle&) {
  auto& state = cli::LibtvState();
  std::lock_guard run_lock(state.run_lock);
  std::string exe = cli::find_libtv_exe(a.opt_text("exePath")).value_or("libtv");
  platform::LaunchOptions launch;
  launch.program = exe;
  launch.args = a.texts("args");
  std::string cwd = cli::Trim(a.text("cwd"));
  if (!cwd.empty()) {
    std::error_code ignored;  // the start decides whether it mattered
    std::filesystem::create_directories(cwd, ignored);
    launch.cwd = cwd;
  }
  cli::apply_child_env(launch.env);
  return Reply::From(cli::RunClientLocked(state, cli::kLibtvTexts, std::move(launch), exe, a.texts("args"),
                                          cli::EffectiveTimeLimit(a.opt_count("timeoutMs"), kLibtvDefaultLimit),
                                          a.opt_text("runId")));
}

Reply libtv_resolve(const Args& a, const AppHandle&) { return Reply::From(cli::ResolveLibtv(a.opt_text("exePath"))); }

Reply libtv_cancel(const Args& a, const AppHandle&) {
  return Reply::Value(Json(cli::CancelLibtvRun(cli::LibtvState(), a.text("runId"))));
}

Reply run_terminal(const Args& a, const AppHandle&) {
  return Reply::From(cli::RunTerminal(a.text("root"), a.text("command"), a.opt_text("relCwd")));
}

Reply run_terminal_stream(const Args& a, const AppHandle& app) {
  return Reply::From(
      cli::StartTerminalStream(app, a.text("id"), a.text("cwd"), a.text("command"), a.opt_text("shell")));
}

Reply probe_command(const Args& a, const AppHandle&) {
  return Reply::Value(Json(cli::ProbeCommand(a.text("command"))));
}

Reply git_bash_path(const Args&, const AppHandle&) {
  auto bash = cli::FindGitBash();
  if (!bash) return Reply::Error(cli::kGitBashNotDetected);
  return Reply::Value(Json(bash->string()));
}

// Linux has no App Installer: the lookup always answers its not-found text.
Reply winget_path(const Args&, const AppHandle&) { return Reply::Error(cli::kWingetNotDetected); }

}  // namespace orva::commands
