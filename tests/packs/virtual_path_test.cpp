/*
 * Checks how a caller's path becomes an in-pack path or an error text, how a long text is cut into
 * windows, and how the resulting records are written as JSON. The path and window tests are tables
 * with one expected result per row. A window carries the offset at which the next one starts, so a
 * reader can walk through a text by passing that value back in.
 */
#include "packs/virtual_path.h"

#include <gtest/gtest.h>

#include <string>

#include "base/utf8.h"

namespace orva::packs {
namespace {

TEST(VirtualPathTest, NormalisesQvPaths) {
  struct Case {
    const char* path;
    const char* want;  // the in-pack path, or the error text
  };
  const char* kRoot = "内置技能工具路径必须使用 QV 内部标识";
  const char* kBad = "非法 QV 虚拟路径";
  const Case cases[] = {
      {" QV/skills\\a.md\t", "skills/a.md"},
      {"/QV/skills/a.md/", "skills/a.md"},
      {"skills/a.md", "skills/a.md"},
      {"\xe3\x80\x80QV/a.md\xc2\xa0", "a.md"},  // ideographic and no-break spaces
      {"", ""},
      {"QV", ""},
      {"/QV/", ""},
      {"   ", ""},
      {"\\\\QV\\\\", ""},
      {"Palvorium", kRoot},
      {"Palvorium/skills/a.md", kRoot},
      {"/Palvorium/", kRoot},
      {"Palvoriumx", "Palvoriumx"},
      {"qv/a.md", "qv/a.md"},
      {"QV/QV/a.md", "QV/a.md"},
      {"../a.md", kBad},
      {"a/../b.md", kBad},
      {"./a.md", kBad},
      {"C:/a.md", kBad},
      {"a:b.md", kBad},
      {"QV//a.md", kBad},
      {"QV/..", kBad},
      {"a/./b.md", "a/./b.md"},
      {"a//b.md", "a//b.md"},
      {"..a", "..a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("path \"") + c.path + "\"");
    auto r = NormalizeVirtualPath("Palvorium", "QV", c.path);
    // Success and failure share one column, so the row's text alone tells which of them is
    // expected.
    EXPECT_EQ(r.ok() ? *r : r.error(), c.want);
  }
  // The velmor labels name their own tag in the errors.
  EXPECT_EQ(NormalizeVirtualPath("内容核心", "VLR", "内容核心/a.md").error(),
            "内置技能工具路径必须使用 VLR 内部标识");
  EXPECT_EQ(NormalizeVirtualPath("内容核心", "VLR", "VLR/../x").error(), "非法 VLR 虚拟路径");
  EXPECT_EQ(*NormalizeVirtualPath("内容核心", "VLR", "VLR/小说转剧/SKILL.md"), "小说转剧/SKILL.md");
}

std::string Repeat(const std::string& unit, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += unit;
  return s;
}

// An offset past the end is pulled back to the length (5 becomes 3 for abc), and max_chars is held
// between 1 and 32000. The next offset is the start plus the characters returned, 1 + 2 = 3 in the
// emoji row, and is absent once the window reaches the end.
TEST(TextWindowTest, WindowsCountCodePoints) {
  struct Case {
    std::string text;
    uint64_t offset, max_chars;
    std::string content;
    uint64_t want_offset;
    std::optional<uint64_t> next;
    uint64_t total;
  };
  const std::string forty = Repeat("a", 40'000);
  const Case cases[] = {
      {"abc", 5, 10, "", 3, std::nullopt, 3},
      {forty, 0, 16'000, Repeat("a", 16'000), 0, 16'000, 40'000},
      {forty, 32'000, 16'000, Repeat("a", 8'000), 32'000, std::nullopt, 40'000},
      {forty, 0, 0, "a", 0, 1, 40'000},
      {forty, 0, 100'000, Repeat("a", 32'000), 0, 32'000, 40'000},
      {"abc", 0, 3, "abc", 0, std::nullopt, 3},
      // Chinese characters (3 bytes) and an emoji (4 bytes) count once each.
      {"漫剧😀分镜", 1, 2, "剧😀", 1, 3, 5},
      {"漫剧😀分镜", 3, 16'000, "分镜", 3, std::nullopt, 5},
      {"", 0, 16'000, "", 0, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("offset " + std::to_string(c.offset) + " max " + std::to_string(c.max_chars));
    const TextWindow w = MakeTextWindow(c.text, c.offset, c.max_chars);
    EXPECT_EQ(w.content, c.content);
    EXPECT_EQ(w.offset, c.want_offset);
    EXPECT_EQ(w.nextOffset, c.next);
    EXPECT_EQ(w.totalChars, c.total);
    // The window is made from text alone; a path is filled in afterwards, as the record test below
    // does.
    EXPECT_EQ(w.path, "");
    // A cut inside a multi-byte character would show up here as invalid UTF-8.
    EXPECT_TRUE(base::Utf8Error(w.content).empty());
  }
}

TEST(TextWindowTest, RecordsWriteTheirMembersInOrder) {
  TextWindow w = MakeTextWindow("漫剧😀", 0, 2);
  w.path = "Palvorium/a.md";
  EXPECT_EQ(ToJson(w).dump(),
            R"({"content":"漫剧","path":"Palvorium/a.md","offset":0,"nextOffset":2,"truncated":true,"totalChars":3})");
  EXPECT_EQ(ToJson(PackDirEntry{"技能", true}).dump(), R"({"name":"技能","is_dir":true})");
  EXPECT_EQ(ToJson(PackManifestInfo{"QV", "名", "1.2.0", "SKILL.md", "base"}).dump(),
            R"({"id":"QV","displayName":"名","version":"1.2.0","entry":"SKILL.md","source":"base"})");
}

}  // namespace
}  // namespace orva::packs
