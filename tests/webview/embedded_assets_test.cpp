/*
 * Packs a few small files with Brotli into one blob and checks lookup, decompression, the script
 * policy and media types against it. The fixture's Add appends the compressed bytes to the blob
 * and records where they lie; SetUp then points the table at the finished vectors. The tests pass
 * that table to FindAsset, and Text unpacks the entry found.
 */
#include "webview/embedded_assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_config.h"

namespace orva::webview {
namespace {

// A small table built the way the build builds the real one.
class AssetTableFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    Add("/assets/app.js", "console.log(1)");
    Add("/docs/index.html", "<p>docs</p>");
    Add("/index.html", "<!doctype html><title>Tovessa</title>");
    Add("/logo.png", std::string("\x89PNG\r\n", 6));
    // The table keeps bare pointers into the vectors, so they are taken after the last Add: a
    // later one could reallocate the storage and leave them dangling.
    table_.entries = entries_.data();
    table_.count = entries_.size();
    table_.blob = blob_.data();
    table_.script_hashes = hashes_;
    table_.script_hash_count = 2;
  }

  void Add(const char* path, const std::string& data) {
    // In the call below, size goes in as the room in the buffer and comes back as the compressed
    // length, which is what the entry records.
    size_t size = BrotliEncoderMaxCompressedSize(data.size()) + 16;
    std::vector<uint8_t> out(size);
    ASSERT_TRUE(BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, data.size(),
                                      reinterpret_cast<const uint8_t*>(data.data()), &size, out.data()));
    // The blob's length before the insert is this entry's offset, so this line must come before
    // the bytes are appended.
    entries_.push_back({path, blob_.size(), size});
    blob_.insert(blob_.end(), out.begin(), out.begin() + static_cast<long>(size));
  }

  std::string Text(const AssetEntry* e) {
    auto bytes = DecompressAsset(table_, *e);
    EXPECT_TRUE(bytes.ok());
    return std::string(bytes->begin(), bytes->end());
  }

  const char* hashes_[2] = {"'sha256-AAA='", "'sha256-BBB='"};
  std::vector<AssetEntry> entries_;
  std::vector<uint8_t> blob_;
  AssetTable table_;
};

// The flag separates a real match from the fallback: "/" finds /index.html as its folder's index
// and leaves it false, while "/missing/page" gets the same document with it true. Paths are
// case-sensitive, so "/ASSETS/app.js" falls back too.
TEST_F(AssetTableFixture, LooksUpExactPathThenFolderThenEntryDocument) {
  struct Case {
    const char* request;
    const char* served;
    bool fell_back;
  };
  const Case cases[] = {
      {"/assets/app.js", "/assets/app.js", false},
      {"/docs", "/docs/index.html", false},
      {"/docs/", "/docs/index.html", false},
      {"/", "/index.html", false},
      {"/missing/page", "/index.html", true},
      {"/ASSETS/app.js", "/index.html", true},
  };
  for (const auto& c : cases) {
    bool fell_back = false;
    const AssetEntry* e = FindAsset(table_, c.request, &fell_back);
    ASSERT_NE(e, nullptr) << c.request;
    EXPECT_STREQ(e->path, c.served) << c.request;
    EXPECT_EQ(fell_back, c.fell_back) << c.request;
  }
}

TEST_F(AssetTableFixture, DecompressesOnlyTheRequestedEntry) {
  EXPECT_EQ(Text(FindAsset(table_, "/index.html")), "<!doctype html><title>Tovessa</title>");
  EXPECT_EQ(Text(FindAsset(table_, "/logo.png")), std::string("\x89PNG\r\n", 6));
}

TEST_F(AssetTableFixture, CorruptEntryIsAnErrorNotACrash) {
  std::vector<uint8_t> junk = {1, 2, 3, 4};
  AssetEntry bad{"/bad.js", 0, junk.size()};
  AssetTable t{&bad, 1, junk.data(), nullptr, 0};
  auto r = DecompressAsset(t, bad);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "corrupt embedded asset /bad.js");
}

TEST_F(AssetTableFixture, AppendsScriptHashesToScriptSrcOnly) {
  std::string policy = PolicyWithScriptHashes(app::kContentSecurityPolicy, table_);
  EXPECT_NE(policy.find("script-src 'self' 'unsafe-eval' 'wasm-unsafe-eval' 'sha256-AAA=' 'sha256-BBB=';"),
            std::string::npos);
  // Each hash is 13 characters and brings one space, so two add 2 * 14 = 28. The exact total shows
  // that no other directive grew.
  EXPECT_EQ(policy.size(), std::string(app::kContentSecurityPolicy).size() + 28);
}

TEST(MediaTypeFor, NamesThePageFileKinds) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},  {"/a/x.css", "text/css; charset=utf-8"},
      {"/a/x.js", "text/javascript; charset=utf-8"}, {"/a/x.wasm", "application/wasm"},
      {"/cover/01.mp4", "video/mp4"},                {"/logo.PNG", "image/png"},
      {"/t/circle.webp", "image/webp"},             {"/icons.svg", "image/svg+xml"},
      {"/data.json", "application/json"},           {"/blob.bin", "application/octet-stream"},
  };
  // Extensions match in either case, as logo.PNG shows, and the unlisted kind .bin gets the
  // general binary type.
  for (const auto& [path, type] : cases) EXPECT_EQ(MediaTypeFor(path), type) << path;
}

}  // namespace
}  // namespace orva::webview
