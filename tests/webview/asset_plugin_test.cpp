/*
 * Checks how local files reach a frame: real files go through the asset plugin, and the status,
 * type and policy header of its answers are compared. The scope admits only the "work" folder, so
 * one file beside it serves as the refused case. Two further groups need no plugin: one looks for
 * required and banned words in the policy text, the other asks which addresses may load in the top
 * page and which in a frame.
 */
#include "webview/asset_plugin.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <string>

#include "support/temp_dir.h"
#include "webview/app.h"
#include "webview/navigation.h"

namespace orva::webview {
namespace {

// Names are compared exactly. A missing header gives an empty string, so a comparison with the
// policy then fails.
std::string HeaderOf(const SchemeResponse& r, const std::string& name) {
  for (const auto& [key, value] : r.headers) {
    if (key == name) return value;
  }
  return {};
}

class AssetPluginTest : public ::testing::Test {
 protected:
  AssetPluginTest() : scope_(std::make_shared<capability::AssetScope>()), app_(AppOptions{}), plugin_(app_, scope_, pool_) {
    std::filesystem::create_directories(dir_ / "work" / "site");
    std::ofstream(dir_ / "work" / "site" / "index.html") << "<!doctype html><script>document.body.append('x')</script>";
    std::ofstream(dir_ / "elsewhere.html") << "<p>outside</p>";
    // "预览" in GBK: not UTF-8, so its own <meta charset> must decide.
    std::ofstream(dir_ / "work" / "site" / "gbk.htm") << "<meta charset=\"gbk\"><p>\xd4\xa4\xc0\xc0</p>";
    // The plugin shares this scope object, so a root added after its construction still counts.
    scope_->AllowRoot(dir_ / "work");
  }

  SchemeResponse Get(const std::filesystem::path& file) {
    SchemeRequest r;
    r.method = "GET";
    r.path = "/" + file.string();
    std::promise<SchemeResponse> answer;
    plugin_.Serve(std::move(r), [&answer](SchemeResponse resp) { answer.set_value(std::move(resp)); });
    // Waits for the answer, which may come from another thread. The callback refers to the local
    // promise, so returning earlier would leave it dangling.
    return answer.get_future().get();
  }

  testing::TempDir dir_;
  std::shared_ptr<capability::AssetScope> scope_;
  ipc::TaskPool pool_;
  App app_;
  AssetPlugin plugin_;
};

TEST_F(AssetPluginTest, LocalDocumentsAreServedSandboxedUnderTheirOwnPolicy) {
  SchemeResponse page = Get(dir_ / "work" / "site" / "index.html");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
  EXPECT_EQ(HeaderOf(page, "Content-Security-Policy"), kFramedFilePolicy);
  SchemeResponse gbk = Get(dir_ / "work" / "site" / "gbk.htm");
  // No charset here: one in the header would override the document's own <meta>.
  EXPECT_EQ(gbk.content_type, "text/html");
  EXPECT_EQ(HeaderOf(gbk, "Content-Security-Policy"), kFramedFilePolicy);
  // A refusal carries it too: no answer of the scheme runs unsandboxed.
  SchemeResponse refused = Get(dir_ / "elsewhere.html");
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(HeaderOf(refused, "Content-Security-Policy"), kFramedFilePolicy);
}

TEST(FramedFilePolicy, RunsInlineScriptsInAnOpaqueOriginAndKeepsTheAppSchemesOut) {
  const std::string policy = kFramedFilePolicy;
  EXPECT_EQ(policy.rfind("sandbox allow-scripts allow-popups allow-forms;", 0), 0u);
  // Together with allow-scripts this word would give the framed file its real origin back.
  EXPECT_EQ(policy.find("allow-same-origin"), std::string::npos);
  EXPECT_EQ(policy.find("allow-top-navigation"), std::string::npos);
  EXPECT_NE(policy.find("script-src 'unsafe-inline' https: http:;"), std::string::npos);
  for (const char* banned : {"app:", "ipc:", "asset:", "'self'", "*", "localhost"}) {
    EXPECT_EQ(policy.find(banned), std::string::npos) << banned;
  }
}

TEST(Navigation, ShowsLocalFilesInFramesOnlyAndThePageInTheTopOnly) {
  struct Case {
    const char* uri;
    bool main_frame;
    bool allowed;
  };
  // The app page and asset files are mirror images: app loads only in the top frame, asset only
  // below it. Upper-case spellings get the same answer as lower-case ones, so case cannot change
  // the outcome.
  const Case cases[] = {
      {"app://localhost/index.html", true, true},
      {"app://localhost/index.html", false, false},
      {"APP://LOCALHOST/", false, false},
      {"ipc://localhost/fs_read_text", false, false},
      {"asset://localhost/%2Fhome%2Fa%2Fsite%2Findex.html", false, true},
      {"asset://localhost/%2Fhome%2Fa%2Fsite%2Findex.html", true, false},
      {"Asset://LocalHost/x.html", true, false},
      {"about:srcdoc", false, true},
      {"https://example.com/", false, true},
  };
  for (const auto& c : cases) EXPECT_EQ(DocumentAllowed(c.uri, c.main_frame), c.allowed) << c.uri << " " << c.main_frame;
}

}  // namespace
}  // namespace orva::webview
