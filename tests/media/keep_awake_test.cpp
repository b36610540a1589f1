#include "media/keep_awake.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace orva::media {
namespace {

// Records what the thread applies; the sleeper blocks until the test lets
// the thread wake up, so no test waits for real time.
struct World {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> calls;
  int wakes_allowed = 0;
  int sleeping = 0;

  void Record(const char* what) {
    std::lock_guard lock(mu);
    calls.push_back(what);
    cv.notify_all();
  }
  void Sleep() {
    std::unique_lock lock(mu);
    ++sleeping;
    cv.notify_all();
    cv.wait(lock, [&] { return wakes_allowed > 0; });
    --wakes_allowed;
    --sleeping;
  }
  void WaitAsleepAfter(size_t n_calls) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return calls.size() >= n_calls && sleeping > 0; });
  }
  void Wake() {
    std::lock_guard lock(mu);
    ++wakes_allowed;
    cv.notify_all();
  }
  std::vector<std::string> Calls() {
    std::lock_guard lock(mu);
    return calls;
  }
};

class FakeInhibitor : public platform::PowerInhibitor {
 public:
  explicit FakeInhibitor(World* w) : w_(w) {}
  void Hold() override { w_->Record("hold"); }
  void Release() override { w_->Record("release"); }

 private:
  World* w_;
};

TEST(KeepAwakeTest, OneThreadAppliesTheFlagOnlyWhenItWakes) {
  // Leaked on purpose: the detached thread lives on, as in the program.
  auto* world = new World;
  auto* ka = new KeepAwake(std::make_unique<FakeInhibitor>(world),
                           [world](std::chrono::seconds s) {
                             EXPECT_EQ(s.count(), 30);
                             world->Sleep();
                           });
  ka->Set(false);  // false first still starts the thread
  world->WaitAsleepAfter(1);
  EXPECT_EQ(world->Calls(), std::vector<std::string>{"release"});
  for (int i = 0; i < 50; ++i) ka->Set(i % 2 == 0);
  ka->Set(true);
  ka->Set(false);  // true then false before the next wake: nothing applied yet
  EXPECT_EQ(world->Calls().size(), 1u);
  ka->Set(true);
  world->Wake();
  world->WaitAsleepAfter(2);
  EXPECT_EQ(world->Calls(), (std::vector<std::string>{"release", "hold"}));
  EXPECT_TRUE(ka->thread_started());
  EXPECT_LE(std::string(KeepAwake::kThreadName).size(), 15u);
}

}  // namespace
}  // namespace orva::media
