/*
 * Checks the lock that lets one instance run per folder and identifier, and the message by which a
 * later start passes its arguments and working folder to the running one. The holder gets such
 * messages through the callback it gave when taking the lock. Without a holder the sending fails.
 */
#include "platform/single_instance.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "support/temp_dir.h"

namespace orva::platform {
namespace {

using ::orva::testing::TempDir;

TEST(InstanceLock, SecondStartHandsItsArgumentsToTheFirst) {
  TempDir dir;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<HandOver> got;
  std::string error;
  // The callback uses mu, cv and got by reference; they are declared earlier, so they outlive the
  // lock object.
  auto first = InstanceLock::TryAcquire(dir.path(), "com.test.app", [&](HandOver m) {
    std::lock_guard lock(mu);
    got.push_back(std::move(m));
    cv.notify_all();
  }, &error);
  ASSERT_NE(first, nullptr) << error;

  // The lock is taken: a second acquisition fails without an error text.
  EXPECT_EQ(InstanceLock::TryAcquire(dir.path(), "com.test.app", [](HandOver) {}, &error), nullptr);
  // A null result with an empty text means the lock is held elsewhere, not that taking it failed.
  EXPECT_EQ(error, "");
  // Another identifier is another instance.
  EXPECT_NE(InstanceLock::TryAcquire(dir.path(), "com.test.other", [](HandOver) {}, &error), nullptr);

  // A space, non-ASCII text and an empty last argument must all arrive unchanged.
  HandOver sent{{"--open", "作品 1", ""}, "/home/user/works"};
  ASSERT_TRUE(InstanceLock::SendHandOver(dir.path(), "com.test.app", sent, std::chrono::seconds(5)));
  std::unique_lock lock(mu);
  // The condition is tested before waiting, so a message delivered already is not missed.
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return got.size() == 1; }));
  EXPECT_EQ(got[0].cwd, "/home/user/works");
  EXPECT_EQ(got[0].args, sent.args);
}

TEST(InstanceLock, ReleasedLockCanBeTakenAgainAndStaleSocketIsReplaced) {
  TempDir dir;
  std::string error;
  auto first = InstanceLock::TryAcquire(dir.path(), "com.test.app", [](HandOver) {}, &error);
  ASSERT_NE(first, nullptr);
  // Giving up the lock also removes its socket file.
  first.reset();
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "com.test.app.sock"));
  // A socket file left by a crashed instance.
  { std::ofstream stale(dir.path() / "com.test.app.sock"); }
  auto again = InstanceLock::TryAcquire(dir.path(), "com.test.app", [](HandOver) {}, &error);
  EXPECT_NE(again, nullptr) << error;
}

TEST(InstanceLock, HandOverWithoutARunningInstanceFails) {
  TempDir dir;
  EXPECT_FALSE(InstanceLock::SendHandOver(dir.path(), "com.test.none", {}, std::chrono::milliseconds(50)));
}

}  // namespace
}  // namespace orva::platform
