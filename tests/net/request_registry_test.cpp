#include "net/request_registry.h"

#include <gtest/gtest.h>

namespace orva::net {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A registry whose clock the test moves.
struct ClockedRegistry {
  steady_clock::time_point now = steady_clock::time_point() + std::chrono::hours(1);
  RequestRegistry registry{[this] { return now; }};
};

TEST(RequestRegistryTest, CancelBeforeRegisterLeavesATombstoneConsumedOnce) {
  ClockedRegistry r;
  EXPECT_TRUE(r.registry.Cancel("req-1").ok());
  r.now += milliseconds(29'900);  // 29 whole seconds: still there
  auto first = r.registry.RegisterRequest("req-1");
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error(), "REQUEST_CANCELLED");
  auto second = r.registry.RegisterRequest("req-1");
  EXPECT_TRUE(second.ok());
}

TEST(RequestRegistryTest, TombstonesAreGoneAfterThirtyWholeSeconds) {
  ClockedRegistry r;
  ASSERT_TRUE(r.registry.Cancel("old").ok());
  r.now += milliseconds(30'000);
  EXPECT_TRUE(r.registry.RegisterRequest("old").ok());
  // A purge happens on any later call, not only for the same id.
  ASSERT_TRUE(r.registry.Cancel("a").ok());
  r.now += milliseconds(31'000);
  ASSERT_TRUE(r.registry.Cancel("b").ok());
  EXPECT_FALSE(r.registry.TEST_has_tombstone("a"));
  EXPECT_TRUE(r.registry.TEST_has_tombstone("b"));
}

TEST(RequestRegistryTest, SecondCancelKeepsTheFirstInstant) {
  ClockedRegistry r;
  ASSERT_TRUE(r.registry.Cancel("x").ok());
  r.now += milliseconds(20'000);
  ASSERT_TRUE(r.registry.Cancel("x").ok());
  r.now += milliseconds(10'000);  // 30 s after the first cancel
  EXPECT_TRUE(r.registry.RegisterRequest("x").ok());
}

TEST(RequestRegistryTest, DuplicateIdLeavesTheRunningRequestAlone) {
  ClockedRegistry r;
  auto running = r.registry.RegisterRequest("dup");
  ASSERT_TRUE(running.ok());
  auto again = r.registry.RegisterRequest("dup");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "DUPLICATE_REQUEST_ID: dup");
  EXPECT_FALSE(running->signal().cancelled());
  bool woken = false;
  running->signal().SetWaker([&] { woken = true; });
  ASSERT_TRUE(r.registry.Cancel("dup").ok());
  EXPECT_TRUE(running->signal().cancelled());
  EXPECT_TRUE(woken);
}

TEST(RequestRegistryTest, EndedRequestFreesItsIdAndALaterCancelMakesATombstone) {
  ClockedRegistry r;
  {
    auto guard = r.registry.RegisterRequest("done");
    ASSERT_TRUE(guard.ok());
  }
  EXPECT_EQ(r.registry.TEST_size(), 0u);
  ASSERT_TRUE(r.registry.Cancel("done").ok());
  EXPECT_TRUE(r.registry.TEST_has_tombstone("done"));
}

TEST(RequestRegistryTest, BlankIdsAreRefusedAndTrailingBlanksMakeAnotherKey) {
  ClockedRegistry r;
  for (const char* blank : {"", "   ", "\t\n", "\u3000 \u00a0"}) {
    auto reg = r.registry.RegisterRequest(blank);
    ASSERT_FALSE(reg.ok());
    EXPECT_EQ(reg.error(), "requestId 不能为空");
    auto cancel = r.registry.Cancel(blank);
    EXPECT_EQ(cancel.error(), "requestId 不能为空");
  }
  EXPECT_EQ(r.registry.TEST_size(), 0u);
  auto a = r.registry.RegisterRequest("id");
  auto b = r.registry.RegisterRequest("id ");
  EXPECT_TRUE(a.ok());
  EXPECT_TRUE(b.ok());
}

}  // namespace
}  // namespace orva::net
