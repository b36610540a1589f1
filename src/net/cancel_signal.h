// The shared cancel state of one running gateway request: a flag set once by
// a cancel, and one waiter that the cancel wakes. Thread-safe; shared between
// the request registry and the request's own task.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace orva::net {

class CancelSignal {
 public:
  bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }

  // Sets the flag (never cleared), then wakes the current waiter, if any.
  void Cancel() {
    cancelled_.store(true, std::memory_order_release);
    std::lock_guard lock(mu_);
    if (waker_) waker_();
  }

  // Makes `wake` the one waiter, replacing an earlier one. The waiter must
  // check cancelled() after this and before it sleeps, so a cancel that came
  // in between is not lost. `wake` runs on the cancelling thread and must be
  // quick.
  void SetWaker(std::function<void()> wake) {
    std::lock_guard lock(mu_);
    waker_ = std::move(wake);
  }

  // Removes the waiter; after this returns, no cancel calls it any more.
  void ClearWaker() {
    std::lock_guard lock(mu_);
    waker_ = nullptr;
  }

  // Waits `delay` unless a cancel comes first (a back-off before a retry).
  void SleepUnlessCancelled(std::chrono::milliseconds delay) {
    std::mutex mu;
    std::condition_variable cv;
    bool woken = false;
    SetWaker([&] {
      std::lock_guard lock(mu);
      woken = true;
      cv.notify_all();
    });
    {
      std::unique_lock lock(mu);
      if (!cancelled()) cv.wait_for(lock, delay, [&] { return woken; });
    }
    ClearWaker();
  }

 private:
  std::atomic<bool> cancelled_{false};
  std::mutex mu_;
  std::function<void()> waker_;
};

}  // namespace orva::net
