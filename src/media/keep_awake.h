// Keeps the system from sleeping while scheduled batches may run. One
// process-wide flag; one background thread re-applies it every 30 seconds.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace orva::media {

// The power request: held while the flag is set.
class PowerInhibitor {
 public:
  virtual ~PowerInhibitor() = default;
  // Asks the system not to sleep when idle. Holding it twice is one request.
  virtual void Hold() = 0;
  // Withdraws the request, if any.
  virtual void Release() = 0;
};

// The system's inhibitor: systemd-logind's "sleep:idle" lock over the system
// bus (falling back to "sleep"); silently nothing when there is no bus.
std::unique_ptr<PowerInhibitor> MakeSystemInhibitor();

class KeepAwake {
 public:
  using Sleeper = std::function<void(std::chrono::seconds)>;
  static constexpr std::chrono::seconds kInterval{30};
  // The keep-awake thread's name (Linux allows 15 characters).
  static constexpr const char kThreadName[] = "palvo-keepawake";

  KeepAwake(std::unique_ptr<PowerInhibitor> inhibitor, Sleeper sleeper);

  // Stores the flag; the first call starts the thread, which applies the
  // flag at once and then after every interval.
  void Set(bool enabled);

  bool thread_started() const { return started_.load(); }

 private:
  void Loop();

  std::unique_ptr<PowerInhibitor> inhibitor_;
  Sleeper sleeper_;
  std::atomic<bool> flag_{false};
  std::atomic<bool> started_{false};
  std::once_flag once_;
};

// The process-wide instance the command uses.
KeepAwake& ProcessKeepAwake();

}  // namespace orva::media
