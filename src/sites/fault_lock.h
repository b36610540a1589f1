// A process-wide mutex that remembers a fault: when an exception leaves a
// guarded scope, the lock is marked unusable and every later guard reports
// it, so that half-done work is never continued silently.
#pragma once

#include <exception>
#include <mutex>

namespace orva::sites {

class FaultLock {
 public:
  class Guard {
   public:
    explicit Guard(FaultLock& lock)
        : lock_(lock), hold_(lock.mu_), exceptions_at_entry_(std::uncaught_exceptions()),
          usable_(!lock.poisoned_) {}
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions_at_entry_) lock_.poisoned_ = true;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    // False when an earlier holder left by a fault.
    bool usable() const { return usable_; }

   private:
    FaultLock& lock_;
    std::unique_lock<std::mutex> hold_;
    int exceptions_at_entry_;
    bool usable_;
  };

 private:
  std::mutex mu_;
  bool poisoned_ = false;
};

}  // namespace orva::sites
