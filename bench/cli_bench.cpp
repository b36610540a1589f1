// Figures of the child-process helper: start-to-answer time of a child that
// ends at once, the delay between a child's end and its collected answer,
// and the throughput of draining both pipes.
#include <chrono>
#include <cstdio>
#include <string>

#include "platform/process.h"

namespace {

using Clock = std::chrono::steady_clock;
using orva::platform::ChildProcess;
using orva::platform::LaunchOptions;

LaunchOptions Sh(const std::string& script) {
  LaunchOptions launch;
  launch.program = "/bin/sh";
  launch.args = {"-c", script};
  return launch;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main() {
  constexpr int kRuns = 200;
  auto start = Clock::now();
  for (int i = 0; i < kRuns; ++i) {
    LaunchOptions launch;
    launch.program = "/bin/true";
    auto child = ChildProcess::Start(launch);
    if (!child.ok()) return 1;
    child->Collect();
  }
  std::printf("start+collect /bin/true: %.2f ms per run (%d runs)\n", Ms(Clock::now() - start) / kRuns, kRuns);

  // The child sleeps 200 ms with its pipes closed: what is above 200 ms is
  // the helper's own delay in noticing the end (the run polls every 120 ms
  // at worst; the process descriptor makes it immediate).
  double worst = 0;
  for (int i = 0; i < 10; ++i) {
    auto child = ChildProcess::Start(Sh("exec >/dev/null 2>&1; sleep 0.2"));
    auto t0 = Clock::now();
    orva::platform::CollectOptions options;
    options.time_limit = std::chrono::seconds(10);
    child->Collect(options);
    worst = std::max(worst, Ms(Clock::now() - t0) - 200.0);
  }
  std::printf("answer delay after the child ends: at most %.2f ms (10 runs)\n", worst);

  auto child = ChildProcess::Start(Sh("head -c 268435456 /dev/zero; head -c 67108864 /dev/zero >&2"));
  auto t0 = Clock::now();
  auto got = child->Collect();
  double secs = Ms(Clock::now() - t0) / 1000.0;
  double mib = static_cast<double>(got.out.size() + got.err.size()) / (1 << 20);
  std::printf("drain both pipes: %.0f MiB in %.2f s (%.0f MiB/s)\n", mib, secs, mib / secs);
  return 0;
}
