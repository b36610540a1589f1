/*
 * Runs one client process to its end and lets another thread stop it midway. RunClientLocked
 * starts the child, publishes its process id in the ClientState slot when a run id was given,
 * collects the output under a time limit and builds the record. A cancel looks the run id up in
 * that slot and kills the process tree, after which the blocked run finishes by its usual path.
 * slot_mu guards the slot; run_lock must already be held by the caller and is not taken here.
 */
#include "cli/cli_run.h"

#include "cli/child_support.h"
#include "cli/cli_output.h"
#include "cli/text_util.h"

namespace orva::cli {
namespace {

constexpr std::chrono::milliseconds kMinTimeLimit{1000};

std::string DreaminaStartFailure(const std::string& exe, const std::string& error) {
  return "无法执行 dreamina（" + exe + "）：" + error;
}
std::string DreaminaTimeOut(uint64_t seconds) {
  return "即梦 CLI 执行超过 " + std::to_string(seconds) +
         " 秒未完成，已终止进程（若输出含 submit_id，前端将继续 query_result 回收）";
}
std::string DreaminaWaitFailure(const std::string& error) { return "等待 dreamina 进程失败：" + error; }

std::string LibtvStartFailure(const std::string& exe, const std::string& error) {
  return "无法执行 libtv：" + error + "（" + exe + "）";
}
std::string LibtvTimeOut(uint64_t seconds) {
  return "libtv 执行超过 " + std::to_string(seconds) + " 秒未完成，已终止进程；可在画布上查该节点状态后重试。";
}
std::string LibtvWaitFailure(const std::string& error) { return "等待 libtv 结束失败：" + error; }

void AppendHostMessage(std::string& stderr_text, const std::string& message) {
  if (!stderr_text.empty()) stderr_text += '\n';
  stderr_text += message;
}

}  // namespace

const ClientTexts kDreaminaTexts = {DreaminaStartFailure, DreaminaTimeOut, DreaminaWaitFailure};
const ClientTexts kLibtvTexts = {LibtvStartFailure, LibtvTimeOut, LibtvWaitFailure};

ClientState& DreaminaState() {
  static ClientState state;
  return state;
}

ClientState& LibtvState() {
  static ClientState state;
  return state;
}

// A missing limit gives the fallback untouched, even one below the minimum. A given one is bounded
// on both sides: 250 becomes 1000, 90000 stays, and anything above 2^40 ms (about 34 years)
// becomes 2^40.
std::chrono::milliseconds EffectiveTimeLimit(std::optional<uint64_t> timeout_ms,
                                             std::chrono::milliseconds fallback) {
  if (!timeout_ms) return fallback;
  // Clamped so that a huge value cannot overflow the clock arithmetic.
  constexpr uint64_t kMax = uint64_t{1} << 40;
  // The bound is applied while the value is still unsigned, so the cast to a signed count cannot
  // turn it negative.
  auto ms = std::chrono::milliseconds(static_cast<int64_t>(std::min(*timeout_ms, kMax)));
  return std::max(ms, kMinTimeLimit);
}

Result<CliRunResult> RunClientLocked(ClientState& state, const ClientTexts& texts, platform::LaunchOptions launch,
                                     const std::string& exe, const std::vector<std::string>& args,
                                     std::chrono::milliseconds time_limit, const std::optional<std::string>& run_id,
                                     std::chrono::milliseconds poll_interval) {
  auto child = platform::ChildProcess::Start(launch);
  if (!child.ok()) return Err(texts.start_failure(exe, child.error()));

  // An empty run id counts as none: that run never enters the slot, so no cancel can find it.
  const bool tracked = run_id && !run_id->empty();
  if (tracked) {
    std::lock_guard lock(state.slot_mu);
    // The process id exists only once the child has started, so a cancel arriving earlier finds no
    // slot and answers false.
    state.slot = CliRunSlot{*run_id, child->pid()};
  }

  platform::CollectOptions options;
  options.time_limit = time_limit;
  options.poll_interval = poll_interval;
  // The slot is emptied while the child's id is still reserved, so that a
  // cancel can never reach a process that reused it.
  options.before_reap = [&] {
    if (!tracked) return;
    std::lock_guard lock(state.slot_mu);
    // The slot may already be empty here after CancelDreaminaRun, hence the test before the id is
    // compared.
    if (state.slot && state.slot->run_id == *run_id) state.slot.reset();
  };
  platform::Collected got = child->Collect(options);

  CliRunResult result;
  result.code = got.code;
  result.stdout_text = DecodeCliOutput(got.out);
  result.stderr_text = DecodeCliOutput(got.err);
  // A time-out or failed wait is still a successful Result: the output gathered so far is kept and
  // the reason is added to stderr, after decoding because the message is already text. Seconds are
  // rounded down, so 1500 ms reads as 1.
  if (got.end == platform::ChildEnd::kTimedOut) {
    AppendHostMessage(result.stderr_text, texts.time_out(static_cast<uint64_t>(time_limit.count()) / 1000));
  } else if (got.end == platform::ChildEnd::kWaitFailed) {
    AppendHostMessage(result.stderr_text, texts.wait_failure(got.wait_error));
  }
  result.exe = exe;
  result.args = args;
  return result;
}

bool CancelDreaminaRun(ClientState& state, const std::string& run_id) {
  std::lock_guard lock(state.slot_mu);
  if (!state.slot || state.slot->run_id != run_id) return false;
  pid_t pid = state.slot->pid;
  state.slot.reset();
  // Ended under the slot lock: the run empties the slot before it reaps its
  // child, so the id cannot have been reused yet. kill() does not block.
  KillProcessTree(pid);
  return true;
}

bool CancelLibtvRun(ClientState& state, const std::string& run_id) {
  std::string id = Trim(run_id);
  if (id.empty()) return false;
  std::lock_guard lock(state.slot_mu);
  if (!state.slot || state.slot->run_id != id) return false;
  // The slot stays filled until before_reap clears it, so a repeated cancel in between finds the
  // run again and also answers true.
  KillProcessTree(state.slot->pid);
  return true;
}

}  // namespace orva::cli
