// The async runtime: a pool of worker threads that runs command tasks and
// their blocking work. Threads start on demand up to a cap and end after
// staying idle, so a burst of requests queues instead of growing threads
// without bound.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace orva::ipc {

class TaskPool {
 public:
  explicit TaskPool(size_t max_threads = 128,
                    std::chrono::milliseconds idle_timeout = std::chrono::seconds(10));
  ~TaskPool();  // waits for queued and running tasks

  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void Submit(std::function<void()> task);

  // Figures for benchmarks and tests.
  size_t threads() const;
  size_t peak_threads() const;

 private:
  void WorkerLoop();

  const size_t max_threads_;
  const std::chrono::milliseconds idle_timeout_;
  mutable std::mutex mu_;
  std::condition_variable work_cv_;
  std::condition_variable done_cv_;
  std::deque<std::function<void()>> queue_;
  size_t threads_ = 0;
  size_t idle_ = 0;
  size_t peak_ = 0;
  bool stopping_ = false;
};

}  // namespace orva::ipc
