/*
 * Holds or releases a power inhibitor from one detached thread that rereads an atomic flag, so
 * callers only store the flag and never call the inhibitor themselves.
 */
#include "media/keep_awake.h"

#include <pthread.h>

#include <thread>

namespace orva::media {

KeepAwake::KeepAwake(std::unique_ptr<platform::PowerInhibitor> inhibitor, Sleeper sleeper)
    : inhibitor_(std::move(inhibitor)), sleeper_(std::move(sleeper)) {}

void KeepAwake::Set(bool enabled) {
  // Stored before the thread starts, so the loop's first pass already sees this value.
  flag_.store(enabled);
  std::call_once(once_, [this] {
    try {
      std::thread t([this] { Loop(); });
      pthread_setname_np(t.native_handle(), kThreadName);
      t.detach();
      started_.store(true);
    } catch (const std::system_error&) {
      // The guard is spent: the flag has no effect from now on.
    }
  });
}

void KeepAwake::Loop() {
  for (;;) {
    if (flag_.load()) {
      inhibitor_->Hold();
    } else {
      inhibitor_->Release();
    }
    sleeper_(kInterval);
  }
}

KeepAwake& ProcessKeepAwake() {
  // Never deleted, because the detached thread keeps using the object until the process ends.
  static KeepAwake* instance =
      new KeepAwake(platform::MakeSystemInhibitor(), [](std::chrono::seconds s) { std::this_thread::sleep_for(s); });
  return *instance;
}

}  // namespace orva::media
