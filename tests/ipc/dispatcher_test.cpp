/*
 * Drives the dispatcher and its task pool, first through a small table of stub commands and then
 * through the real command table with a fault injected into one command. A request carries its own
 * respond callback; the tests that wait for background work collect replies through it in a
 * locked, tagged list and block until enough have arrived. One stub waits on a gate at file scope,
 * which lets a test hold a task back while later requests finish.
 */
#include "ipc/dispatcher.h"

#include <gtest/gtest.h>

#include <cctype>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "app/command_table.h"
#include "ipc/arg_key.h"

namespace orva::ipc {
namespace {

// Collects answers from any thread.
class Answers {
 public:
  // The callback keeps a pointer to this object, so the object has to outlive the requests it was
  // handed to. Notifying while the lock is held keeps a waiter from returning, and the object from
  // being destroyed, before the callback is done with cv_.
  std::function<void(Reply)> Responder(std::string tag) {
    return [this, tag](Reply r) {
      std::lock_guard lock(mu_);
      got_.emplace_back(tag, std::move(r));
      cv_.notify_all();
    };
  }
  // Blocks without a time limit until n replies exist in total, counted from the start and not
  // from the previous call. The result is a copy in arrival order, so the caller reads it without
  // the lock.
  std::vector<std::pair<std::string, Reply>> Wait(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return got_.size() >= n; });
    return got_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, Reply>> got_;
};

std::mutex g_gate_mu;
std::condition_variable g_gate_cv;
// Guarded by g_gate_mu. It keeps its value between tests in the same process, so a test that needs
// the gate shut has to shut it first.
bool g_gate_open = false;

Reply Echo(const Args& a, const AppHandle&) { return Reply::Value(Json(a.text("v"))); }
// Occupies its thread until the gate opens. The predicate is checked before sleeping, so a gate
// opened before this task starts is not missed.
Reply Blocked(const Args&, const AppHandle&) {
  std::unique_lock lock(g_gate_mu);
  g_gate_cv.wait(lock, [] { return g_gate_open; });
  return Reply::Value(Json("slow"));
}
Reply Throws(const Args&, const AppHandle&) { throw std::runtime_error("disk on fire"); }
Reply RawBytes(const Args&, const AppHandle&) { return Reply::Raw({0x41, 0x42}); }

// Built on first use and alive until the program ends, so the reference stays valid for a
// dispatcher and its tasks. The text at the end of an async row is the prefix expected on the
// error when that task throws.
const std::vector<CommandRow>& TestTable() {
  static const std::vector<CommandRow> table = {
      {"echo_sync", Mode::kSync, {keys::Text("v")}, Echo},
      {"echo_async", Mode::kAsync, {keys::Text("v")}, Echo, "回显任务异常："},
      {"slow_async", Mode::kAsync, {}, Blocked, "慢任务异常："},
      {"fault_async", Mode::kAsync, {}, Throws, "原子写入任务异常："},
      {"raw_async", Mode::kAsync, {}, RawBytes, "读取任务异常："},
  };
  return table;
}

Request Make(const std::string& name, const char* args, std::function<void(Reply)> respond) {
  Request r;
  r.command = name;
  r.payload.object = Json::parse(args);
  r.respond = std::move(respond);
  return r;
}

TEST(DispatcherTest, ExactNamesOnly) {
  TaskPool pool;
  Dispatcher d(TestTable(), AppHandle{}, pool);
  Answers answers;
  // Near misses: wrong case, a missing last letter, a trailing space. A lookup that trimmed or
  // folded case would accept at least one of them.
  for (const char* name : {"Echo_sync", "echo_syn", "echo_sync ", "ECHO_SYNC"}) {
    EXPECT_FALSE(d.DispatchCommand(Make(name, "{}", answers.Responder(name)))) << name;
  }
  EXPECT_EQ(NotFoundText("Open_url"), "Command Open_url not found");
}

TEST(DispatcherTest, SyncAnswersBeforeReturning) {
  TaskPool pool;
  Dispatcher d(TestTable(), AppHandle{}, pool);
  // Written by the callback without a lock, which is sound because a sync command replies on the
  // calling thread before DispatchCommand returns.
  std::optional<Reply> got;
  ASSERT_TRUE(d.DispatchCommand(Make("echo_sync", R"({"v":"hi"})", [&](Reply r) { got = r; })));
  ASSERT_TRUE(got.has_value());
  // Encode writes JSON, so a text value comes back with its quotes.
  EXPECT_EQ(got->Encode().text, R"("hi")");
}

TEST(DispatcherTest, AsyncAnswersInCompletionOrderAndFaultsAreContained) {
  TaskPool pool;
  Dispatcher d(TestTable(), AppHandle{}, pool);
  Answers answers;
  {
    std::lock_guard lock(g_gate_mu);
    g_gate_open = false;
  }
  ASSERT_TRUE(d.DispatchCommand(Make("slow_async", "{}", answers.Responder("slow"))));
  ASSERT_TRUE(d.DispatchCommand(Make("echo_async", R"({"v":"fast"})", answers.Responder("fast"))));
  // The missing key does not make DispatchCommand return false: the command name is known, so the
  // request is accepted and the error arrives through respond.
  ASSERT_TRUE(d.DispatchCommand(Make("echo_async", R"({})", answers.Responder("bad"))));
  ASSERT_TRUE(d.DispatchCommand(Make("fault_async", "{}", answers.Responder("fault"))));
  ASSERT_TRUE(d.DispatchCommand(Make("raw_async", "{}", answers.Responder("raw"))));
  // With the gate shut, four of the five requests can answer, so this returns once those four are
  // done. A pool that ran one task at a time would hang here behind slow_async.
  auto first = answers.Wait(4);
  std::set<std::string> early;
  for (auto& [tag, reply] : first) early.insert(tag);
  EXPECT_EQ(early.count("slow"), 0u);  // the later requests overtook it
  {
    std::lock_guard lock(g_gate_mu);
    g_gate_open = true;
  }
  g_gate_cv.notify_all();
  // The first four replies still count, so this waits for just the one that was held back.
  auto all = answers.Wait(5);
  for (auto& [tag, reply] : all) {
    auto enc = reply.Encode();
    if (tag == "fast") {
      EXPECT_EQ(enc.text, R"("fast")");
    }
    if (tag == "slow") {
      EXPECT_EQ(enc.text, R"("slow")");
    }
    if (tag == "bad") {
      EXPECT_EQ(enc.text,
                "invalid args `v` for command `echo_async`: command echo_async missing required key v");
    }
    if (tag == "fault") {
      EXPECT_FALSE(enc.ok);
      // rfind with position 0 matches at the start alone, so this is a prefix test; the
      // exception's own text has to follow somewhere after it.
      EXPECT_EQ(enc.text.rfind("原子写入任务异常：", 0), 0u) << enc.text;
      EXPECT_NE(enc.text.find("disk on fire"), std::string::npos);
    }
    if (tag == "raw") {
      EXPECT_EQ(reply.kind(), Reply::Kind::kRaw);
      EXPECT_EQ(reply.bytes(), (Bytes{0x41, 0x42}));
    }
  }
}

TEST(CommandTableTest, FaultInRealCommandIsAnsweredWithItsTaskFailureText) {
  TaskPool pool;
  Dispatcher d(app::CommandTable(), AppHandle{}, pool);
  d.TEST_InjectFault("fs_write_text_atomic");
  Answers answers;
  d.DispatchCommand(Make("fs_write_text_atomic", R"({"root":"/nonexistent","rel":"a","content":"x"})",
                          answers.Responder("a")));
  auto got = answers.Wait(1);
  // The command's own failure on the nonexistent root would lack this prefix, so the prefix shows
  // that the injected fault was what answered.
  EXPECT_EQ(got[0].second.error().rfind("原子写入任务异常：task ", 0), 0u) << got[0].second.error();
  d.TEST_InjectFault("");
  d.DispatchCommand(Make("fs_write_text_atomic", R"({"root":"/nonexistent","rel":"a","content":"x"})",
                          answers.Responder("b")));
  auto next = answers.Wait(2);
  // The same request may still fail on its root folder, so the test asks just that the task
  // failure text is gone. Index 1 is the second reply, as the first was recorded before this
  // request was sent.
  EXPECT_EQ(next[1].second.error().find("原子写入任务异常"), std::string::npos);
}

TEST(TaskPoolTest, ThreadsStayBoundedUnderABurst) {
  TaskPool pool(8, std::chrono::milliseconds(50));
  std::atomic<int> done{0};
  for (int i = 0; i < 2000; ++i) pool.Submit([&] { done.fetch_add(1); });
  while (done.load() < 2000) std::this_thread::yield();
  // The peak is compared, not the current count, so a brief overshoot during the burst would show
  // as well.
  EXPECT_LE(pool.peak_threads(), 8u);
}

}  // namespace
}  // namespace orva::ipc
