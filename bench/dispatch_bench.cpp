// Dispatcher figures: the cost of a synchronous no-op command, and a burst of
// 10,000 asynchronous commands in flight at once.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

#include "app/command_table.h"
#include "ipc/arg_key.h"
#include "ipc/dispatcher.h"

using namespace orva::ipc;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kRoot = keys::Text("root");

Reply Noop(const Args& a, const AppHandle&) {
  (void)Read(a, kRoot);
  return Reply::Null();
}

const std::vector<CommandRow>& Table() {
  static const std::vector<CommandRow> table = [] {
    // The real table plus two no-op commands, so that the lookup works on a
    // table of the real size.
    std::vector<CommandRow> t = orva::app::CommandTable();
    t.push_back({"bench_noop_sync", Mode::kSync, {kRoot}, Noop});
    t.push_back({"bench_noop_async", Mode::kAsync, {kRoot}, Noop, "基准任务异常："});
    return t;
  }();
  return table;
}

}  // namespace

int main() {
  TaskPool pool;
  Dispatcher d(Table(), AppHandle{}, pool);
  orva::Json args = {{"root", "/tmp"}, {"rel", "a"}};

  // Synchronous: time each dispatch, including argument reading and encoding.
  const int kSync = 200000;
  std::vector<double> ns;
  ns.reserve(kSync);
  size_t sink = 0;
  for (int i = 0; i < kSync; ++i) {
    Request r;
    r.command = "bench_noop_sync";
    r.payload.object = args;
    r.respond = [&sink](Reply reply) { sink += reply.Encode().text.size(); };
    auto t0 = Clock::now();
    d.DispatchCommand(std::move(r));
    ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count());
  }
  std::sort(ns.begin(), ns.end());
  std::printf("sync no-op dispatch: median %.2f us, p99 %.2f us (%d calls, target: median < 10 us)\n",
              ns[ns.size() / 2] / 1000, ns[ns.size() * 99 / 100] / 1000, kSync);

  // Asynchronous: 10,000 commands in flight; count threads.
  const int kAsync = 10000;
  std::atomic<int> done{0};
  std::mutex mu;
  std::condition_variable cv;
  auto t0 = Clock::now();
  for (int i = 0; i < kAsync; ++i) {
    Request r;
    r.command = "bench_noop_async";
    r.payload.object = args;
    r.respond = [&](Reply) {
      if (done.fetch_add(1) + 1 == kAsync) {
        std::lock_guard lock(mu);
        cv.notify_all();
      }
    };
    d.DispatchCommand(std::move(r));
  }
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return done.load() == kAsync; });
  }
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  std::printf("async burst: %d commands answered in %.1f ms, peak worker threads %zu (cap 128)\n",
              kAsync, ms, pool.peak_threads());
  return sink == 0 ? 1 : 0;
}
