/*
 * Runs submitted tasks on detached threads that share one queue under mu_. Submit wakes an idle
 * worker or starts another below the cap; otherwise the task waits until a busy worker returns to
 * the queue. Destruction drains the queue first, because workers look at stopping_ only when it is
 * empty.
 */
#include "ipc/task_pool.h"

#include <thread>

namespace orva::ipc {

TaskPool::TaskPool(size_t max_threads, std::chrono::milliseconds idle_timeout)
    : max_threads_(max_threads == 0 ? 1 : max_threads), idle_timeout_(idle_timeout) {}

TaskPool::~TaskPool() {
  std::unique_lock lock(mu_);
  stopping_ = true;
  work_cv_.notify_all();
  done_cv_.wait(lock, [&] { return threads_ == 0; });
}

void TaskPool::Submit(std::function<void()> task) {
  std::lock_guard lock(mu_);
  queue_.push_back(std::move(task));
  if (idle_ > 0) {
    work_cv_.notify_one();
    return;
  }
  if (threads_ < max_threads_) {
    ++threads_;
    if (threads_ > peak_) peak_ = threads_;
    std::thread([this] { WorkerLoop(); }).detach();
  }
}

void TaskPool::WorkerLoop() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) break;
      ++idle_;
      bool woke = work_cv_.wait_for(lock, idle_timeout_,
                                    [&] { return !queue_.empty() || stopping_; });
      --idle_;
      if (!woke) break;  // idle too long
      continue;
    }
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // destroy captures outside the lock
    lock.lock();
  }
  --threads_;
  // Notified while mu_ is held, so the destructor cannot return and destroy done_cv_ while this
  // call still uses it.
  done_cv_.notify_all();
}

size_t TaskPool::threads() const {
  std::lock_guard lock(mu_);
  return threads_;
}

size_t TaskPool::peak_threads() const {
  std::lock_guard lock(mu_);
  return peak_;
}

}  // namespace orva::ipc
