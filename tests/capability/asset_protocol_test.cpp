/*
 * Exercises the answers given to the page's asset requests: parsing the range header, choosing
 * status and headers, and deciding which files may be read. Most tests write fixtures into a
 * temporary folder, grant a root or a file to an AssetScope, and pass that scope to ServeAsset
 * with an encoded address. The grant has to come before the request, since a file outside the
 * scope is answered with 403.
 */
#include "capability/asset_protocol.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/files.h"
#include "support/temp_dir.h"

namespace orva::capability {
namespace {

using orva::testing::TempDir;

// Writes a fixture file below `dir`; its path.
fs::path Write(const TempDir& dir, const std::string& rel, const std::string& content) {
  fs::path p = dir / rel;
  orva::testing::WriteFile(p, content);
  return p;
}

std::string Body(const AssetAnswer& a) { return std::string(a.body.begin(), a.body.end()); }

// The name is compared exactly, case included. A missing header gives "", the same as an empty
// one.
std::string Header(const AssetAnswer& a, const std::string& name) {
  for (const auto& [n, v] : a.headers)
    if (n == name) return v;
  return "";
}

// The page's helper percent-encodes the whole path.
std::string Encode(const fs::path& p) {
  // This slash belongs to the address, and the path's own slashes are encoded as well: /tmp/a
  // becomes /%2Ftmp%2Fa.
  std::string out = "/";
  // Read as unsigned char because std::isalnum is undefined for negative values, which UTF-8 bytes
  // can be in a signed char.
  for (unsigned char c : p.string()) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      // Room for the percent sign, two hex digits and the terminating null.
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

TEST(AssetRange, ReadsSingleByteRanges) {
  // All rows assume a file of 1000 bytes, so the last valid index is 999. "bytes=-100" means the
  // final 100 bytes, 900 to 999, and an end past the file is cut to 999. A start at 1000 or an
  // empty suffix cannot be satisfied. Malformed, reversed and multiple ranges are ignored and the
  // whole file is served.
  struct Case {
    const char* header;
    RangeRequest::Kind kind;
    uint64_t first, last;
  } cases[] = {
      {"", RangeRequest::kWhole, 0, 0},
      {"bytes=0-", RangeRequest::kRange, 0, 999},
      {"bytes=10-19", RangeRequest::kRange, 10, 19},
      {"bytes=990-5000", RangeRequest::kRange, 990, 999},
      {"bytes=-100", RangeRequest::kRange, 900, 999},
      {"bytes=-5000", RangeRequest::kRange, 0, 999},
      {"bytes=1000-", RangeRequest::kUnsatisfiable, 0, 0},
      {"bytes=-0", RangeRequest::kUnsatisfiable, 0, 0},
      {"bytes=20-10", RangeRequest::kWhole, 0, 0},
      {"bytes=0-1,5-6", RangeRequest::kWhole, 0, 0},
      {"items=0-1", RangeRequest::kWhole, 0, 0},
      {"bytes=x-1", RangeRequest::kWhole, 0, 0},
  };
  for (const Case& c : cases) {
    RangeRequest r = ParseRange(c.header, 1000);
    EXPECT_EQ(r.kind, c.kind) << c.header;
    if (c.kind == RangeRequest::kRange) {
      EXPECT_EQ(r.first, c.first) << c.header;
      EXPECT_EQ(r.last, c.last) << c.header;
    }
  }
}

TEST(AssetProtocol, ServesFilesUnderAnAllowedRootWithRanges) {
  TempDir works, outside;
  std::string data;
  // A repeating alphabet instead of one letter, so a slice taken from a slightly wrong offset does
  // not match.
  for (int i = 0; i < 1000; ++i) data.push_back(static_cast<char>('a' + i % 26));
  // The path combines non-ASCII characters, a space and an upper-case extension, which must still
  // map to video/mp4.
  fs::path video = Write(works, "作品/ep 1/clip.MP4", data);
  AssetScope scope;
  ASSERT_TRUE(scope.AllowRoot(works.path()));

  AssetAnswer whole = ServeAsset(scope, "GET", Encode(video), "");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.content_type, "video/mp4");
  EXPECT_EQ(Header(whole, "Accept-Ranges"), "bytes");
  EXPECT_EQ(Body(whole), data);

  // Both ends are inclusive, so 500-509 is ten bytes.
  AssetAnswer part = ServeAsset(scope, "GET", Encode(video), "bytes=500-509");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(Header(part, "Content-Range"), "bytes 500-509/1000");
  EXPECT_EQ(Body(part), data.substr(500, 10));

  AssetAnswer past = ServeAsset(scope, "GET", Encode(video), "bytes=1000-");
  EXPECT_EQ(past.status, 416);
  EXPECT_EQ(Header(past, "Content-Range"), "bytes */1000");

  // The unencoded form names the same file.
  EXPECT_EQ(ServeAsset(scope, "GET", video.string(), "").status, 200);
}

TEST(AssetProtocol, RefusesEverythingOutsideTheScope) {
  TempDir works, outside;
  fs::path secret = Write(outside, "secret.txt", "top secret");
  // The link's own path lies under the allowed root, so this is refused only if its target is
  // checked.
  fs::create_symlink(secret, works.path() / "link.txt");
  Write(works, "a/b.png", "png");
  AssetScope scope;
  ASSERT_TRUE(scope.AllowRoot(works.path()));

  // Messages carry the decoded path, and for the parent-segment row the resolved one. The address
  // with an encoded null byte is rejected as a whole and echoed undecoded.
  struct Case {
    std::string uri;
    int status;
    std::string body;
  } cases[] = {
      {Encode(secret), 403, "asset not allowed: " + secret.string()},
      // A link inside the root that leads outside it.
      {Encode(works.path() / "link.txt"), 403, "asset not allowed: " + (works.path() / "link.txt").string()},
      // Parent segments are resolved before the check.
      {Encode(works.path() / "a/../../" / outside.path().filename() / "secret.txt"), 403,
       "asset not allowed: " + secret.string()},
      {Encode(works.path() / "missing.mp4"), 404, "asset not found: " + (works.path() / "missing.mp4").string()},
      {"/%2Fetc%00passwd", 400, "asset address invalid: /%2Fetc%00passwd"},
  };
  for (const Case& c : cases) {
    AssetAnswer a = ServeAsset(scope, "GET", c.uri, "");
    EXPECT_EQ(a.status, c.status) << c.uri;
    EXPECT_EQ(Body(a), c.body) << c.uri;
  }
  // The file exists and is allowed, so the 405 comes from the method alone.
  EXPECT_EQ(ServeAsset(scope, "POST", Encode(works.path() / "a/b.png"), "").status, 405);
}

TEST(AssetProtocol, SingleFilesAndRootLimits) {
  TempDir picked;
  fs::path one = Write(picked, "one.wav", "RIFF");
  fs::path two = Write(picked, "two.wav", "RIFF");
  AssetScope scope;
  EXPECT_FALSE(scope.AllowRoot("/"));
  EXPECT_FALSE(scope.AllowRoot("relative/folder"));
  EXPECT_FALSE(scope.AllowFile(picked.path()));
  ASSERT_TRUE(scope.AllowFile(one));
  EXPECT_EQ(ServeAsset(scope, "GET", Encode(one), "").status, 200);
  EXPECT_EQ(ServeAsset(scope, "GET", Encode(one), "").content_type, "audio/wav");
  // Granting one file does not open its neighbours in the same folder.
  EXPECT_EQ(ServeAsset(scope, "GET", Encode(two), "").status, 403);
}

TEST(AssetProtocol, OpenRangesOfLargeFilesAreAnsweredInPieces) {
  TempDir works;
  fs::path big = works.path() / "big.webm";
  {
    // Seeking past the end and writing one byte gives a size of 2 * kMaxRangeAnswer + 1 without
    // filling the gap by hand. The block closes the stream so the data is on file before it is
    // served.
    std::ofstream out(big, std::ios::binary);
    out.seekp(static_cast<std::streamoff>(kMaxRangeAnswer * 2));
    out.put('z');
  }
  AssetScope scope;
  ASSERT_TRUE(scope.AllowRoot(works.path()));
  AssetAnswer a = ServeAsset(scope, "GET", Encode(big), "bytes=0-");
  EXPECT_EQ(a.status, 206);
  // The open range asks for everything but gets one capped piece; Content-Range carries the full
  // size, so the page can ask for the rest.
  EXPECT_EQ(a.body.size(), kMaxRangeAnswer);
  EXPECT_EQ(Header(a, "Content-Range"),
            "bytes 0-" + std::to_string(kMaxRangeAnswer - 1) + "/" + std::to_string(kMaxRangeAnswer * 2 + 1));
  AssetAnswer tail = ServeAsset(scope, "GET", Encode(big), "bytes=-1");
  EXPECT_EQ(Body(tail), "z");
}

}  // namespace
}  // namespace orva::capability
