// Keeps the system from sleeping while scheduled batches may run. One
// process-wide flag; one background thread re-applies it every 30 seconds.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/power.h"

namespace orva::media {

class KeepAwake {
 public:
  using Sleeper = std::function<void(std::chrono::seconds)>;
  static constexpr std::chrono::seconds kInterval{30};
  // The keep-awake thread's name (Linux allows 15 characters).
  static constexpr const char kThreadName[] = "palvo-keepawake";

  KeepAwake(std::unique_ptr<platform::PowerInhibitor> inhibitor, Sleeper sleeper);

  // Stores the flag; the first call starts the thread, which applies the
  // flag at once and then after every interval.
  void Set(bool enabled);

  bool thread_started() const { return started_.load(); }

 private:
  void Loop();

  std::unique_ptr<platform::PowerInhibitor> inhibitor_;
  Sleeper sleeper_;
  std::atomic<bool> flag_{false};
  std::atomic<bool> started_{false};
  std::once_flag once_;
};

// The process-wide instance the command uses.
KeepAwake& ProcessKeepAwake();

}  // namespace orva::media
