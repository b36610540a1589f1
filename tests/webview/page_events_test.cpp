#include "webview/page_events.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace orva::webview {
namespace {

// Runs what the main loop has queued.
void RunMainLoop() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

struct Recorder {
  std::shared_ptr<PageEvents> events = std::make_shared<PageEvents>();
  std::vector<std::string> evaluations;
  Recorder() {
    events->Attach([this](const std::string& script) { evaluations.push_back(script); });
  }
};

// Runs `script` in node after a page stub whose channel handler throws on
// the message "bad"; answers what the handlers saw, one line each.
std::string RunInNode(const std::string& script) {
  orva::testing::TempDir dir;
  const std::filesystem::path path = dir / "page.js";
  std::ofstream(path) << "const seen = [];\n"
                      << "const window = {\n"
                      << "  __orvaChannel(id, m) { if (m === 'bad') throw new Error('fault'); seen.push(id + ':' + JSON.stringify(m)); },\n"
                      << "  __orvaEvent(name, p) { seen.push(name + ':' + JSON.stringify(p)); },\n"
                      << "};\n"
                      << script << "\nconsole.log(seen.join('\\n'));\n";
  std::string out;
  if (FILE* p = popen(("node " + path.string() + " 2>&1").c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

TEST(PageEvents, MessagesOfOneTurnGoAsOneEvaluationInOrderPastAThrowingHandler) {
  Recorder r;
  std::thread sender([&] {
    r.events->SendChannel(3, R"({"event":"meta"})");
    r.events->SendChannel(3, R"("bad")");
    r.events->Emit("cli-log", R"({"line":"x"})");
    r.events->SendChannel(3, R"({"event":"end"})");
  });
  sender.join();
  EXPECT_TRUE(r.evaluations.empty());  // nothing before the main loop runs
  RunMainLoop();
  ASSERT_EQ(r.evaluations.size(), 1u);
  EXPECT_EQ(RunInNode(r.evaluations[0]), "3:{\"event\":\"meta\"}\ncli-log:{\"line\":\"x\"}\n3:{\"event\":\"end\"}\n");

  // A later turn makes a new evaluation; a detached page gets nothing.
  r.events->Emit("a", "1");
  RunMainLoop();
  EXPECT_EQ(r.evaluations.size(), 2u);
  r.events->Detach();
  r.events->Emit("b", "2");
  RunMainLoop();
  EXPECT_EQ(r.evaluations.size(), 2u);
}

TEST(PageEvents, LargeRunsAreSplitIntoBoundedEvaluationsKeepingTheOrder) {
  Recorder r;
  // 32 KiB body chunks as base64, as a streamed body sends them.
  std::string chunk(43692, 'A');
  const int count = 300;  // about 13 MiB of messages
  for (int i = 0; i < count; ++i) {
    r.events->SendChannel(9, R"({"event":"data","data":{"chunk":")" + std::to_string(i) + ":" + chunk + "\"}}");
  }
  std::string huge(PageEvents::kBatchBytes + 10, 'B');
  r.events->SendChannel(9, "\"" + huge + "\"");
  r.events->SendChannel(9, R"({"event":"end"})");
  RunMainLoop();

  ASSERT_GE(r.evaluations.size(), 4u);
  std::string all;
  for (const std::string& e : r.evaluations) {
    // Only a single script larger than the bound goes over it, alone.
    if (e.size() > PageEvents::kBatchBytes) {
      EXPECT_EQ(Count(e, "try{"), 1u);
    }
    all += e;
  }
  const std::string key = R"("chunk":")";
  int next = 0;
  for (size_t at = all.find(key); at != std::string::npos; at = all.find(key, at + 1)) {
    size_t start = at + key.size();
    EXPECT_EQ(all.substr(start, all.find(':', start) - start), std::to_string(next));
    ++next;
  }
  EXPECT_EQ(next, count);
  EXPECT_LT(all.rfind(key), all.find(huge));
  EXPECT_LT(all.find(huge), all.find(R"({"event":"end"})"));
}

}  // namespace
}  // namespace orva::webview
