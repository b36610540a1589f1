// Runs of the video platforms' command-line clients: one run at a time per
// client, a time limit, and cancellation by a run id the page chose.
//
// Threads: a run blocks its (pool) thread for its whole length; cancels take
// only the slot lock and never wait for a run.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_records.h"
#include "platform/process.h"

namespace orva::cli {

// The running child of a client that the page may cancel.
struct CliRunSlot {
  std::string run_id;
  pid_t pid = -1;
};

// Process-wide state of one client: the run lock, held by a run from before
// its child starts until its result is complete, and the cancel slot
// {run id, process id} behind a lock of its own.
struct ClientState {
  std::mutex run_lock;
  std::mutex slot_mu;
  std::optional<CliRunSlot> slot;
};

ClientState& DreaminaState();
ClientState& LibtvState();

// The per-client texts of a run.
struct ClientTexts {
  std::string (*start_failure)(const std::string& exe, const std::string& error);
  std::string (*time_out)(uint64_t seconds);
  std::string (*wait_failure)(const std::string& error);
};

extern const ClientTexts kDreaminaTexts;
extern const ClientTexts kLibtvTexts;

// `timeout_ms` raised to 1,000 ms when smaller; `fallback` when absent.
std::chrono::milliseconds EffectiveTimeLimit(std::optional<uint64_t> timeout_ms,
                                             std::chrono::milliseconds fallback);

// Starts the child of `launch` and waits for it; the caller holds the client's
// run lock. `exe` and `args` are answered as given. A non-empty `run_id`
// puts the child in the client's slot until it has ended. At the time limit
// the child's whole process group is ended and `stderr` gets the time-out
// text. Failure: the start failure text.
Result<CliRunResult> RunClientLocked(ClientState& state, const ClientTexts& texts, platform::LaunchOptions launch,
                                     const std::string& exe, const std::vector<std::string>& args,
                                     std::chrono::milliseconds time_limit, const std::optional<std::string>& run_id,
                                     std::chrono::milliseconds poll_interval = std::chrono::milliseconds(120));

// Ends the run whose slot holds `run_id` (compared byte for byte), with all
// it started, and empties the slot. False when no such run is there.
bool CancelDreaminaRun(ClientState& state, const std::string& run_id);

// As above with the id trimmed (blank: false) and the slot left in place
// until the run itself has ended.
bool CancelLibtvRun(ClientState& state, const std::string& run_id);

}  // namespace orva::cli
