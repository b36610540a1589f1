/*
 * Runs ResolveUnderRoot directly against real temp folders, without the command table. A refusal
 * has one of two messages: one for the text of rel, the other for links that lead out of the root,
 * which an empty root also gets. A path that passes is joined to the root as spelled, with
 * backslashes turned into slashes and nothing else tidied.
 */
#include "files/path_guard.h"

#include <gtest/gtest.h>

#include "files_test_util.h"

namespace orva::files {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

TEST(PathGuardTest, RefusesAbsoluteDriveAndParentForms) {
  TempDir t;
  // Backslashes count as separators, so a\..\b contains a parent segment. "a/.." would only lead
  // back to the root, but it is refused as well.
  const char* refused[] = {"../x", "a/../b", "..", "a/..", "/etc/passwd", "\\a", "C:a", "C:\\a", "c:/a",
                           "\\\\server\\share\\a", "//server/share/a", "\\\\?\\C:\\a", "a\\..\\b"};
  for (const char* rel : refused) {
    auto r = ResolveUnderRoot(t.str(), rel);
    ASSERT_FALSE(r.ok()) << rel;
    EXPECT_EQ(r.error(), std::string("非法路径（绝对/盘符/父目录段）: ") + rel);
  }
}

TEST(PathGuardTest, JoinsPlainPathsWithoutCanonicalising) {
  TempDir t;
  struct Case {
    std::string rel, joined;
  };
  // Only a whole ".." segment is a parent step, so ..a and b.. are ordinary names.
  const Case cases[] = {
      {"", t.str() + "/"},
      {"./a/b.txt", t.str() + "/./a/b.txt"},
      {"a//b.txt", t.str() + "/a//b.txt"},
      {"a\\b.txt", t.str() + "/a/b.txt"},
      {"..a/b..", t.str() + "/..a/b.."},
      {"a/C:b", t.str() + "/a/C:b"},  // a drive prefix only counts at the start
  };
  for (const auto& c : cases) {
    auto r = ResolveUnderRoot(t.str(), c.rel);
    ASSERT_TRUE(r.ok()) << c.rel << ": " << r.error();
    EXPECT_EQ(r->string(), c.joined);
  }
  // A root given with a trailing separator gets no second one.
  auto r = ResolveUnderRoot(t.str() + "/", "a");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->string(), t.str() + "/a");
}

TEST(PathGuardTest, RefusesLinksThatLeaveTheRoot) {
  TempDir t;
  fs::path root = t.path() / "root";
  fs::create_directories(root / "inside");
  fs::create_symlink("..", root / "j");
  fs::create_symlink(root / "inside", root / "ok");
  fs::create_symlink("/nonexistent-orva/x", root / "dangling");
  // The target is missing but lies inside, so this link is accepted, unlike dangling above.
  fs::create_symlink("inside/new.txt", root / "dangling_in");
  fs::create_symlink("loop", root / "loop");
  fs::create_symlink("inside", root / "rel_ok");
  struct Case {
    const char* rel;
    bool ok;
  };
  // As the kernel resolves below a root: no step may pass above it, even
  // on the way back in, and a link's absolute target is refused even when
  // it names a place inside.
  const Case cases[] = {
      {"j/x", false},           {"j", false},        {"j/root/inside/a", false},
      {"ok/a.txt", false},      {"ok", false},       {"inside/deep/new/file", true},
      {"dangling", false},      {"dangling_in", true}, {"loop", false},
      {"rel_ok/a.txt", true},
  };
  for (const auto& c : cases) {
    auto r = ResolveUnderRoot(root.string(), c.rel);
    EXPECT_EQ(r.ok(), c.ok) << c.rel;
    // EXPECT_EQ does not end the loop, so r.ok() is tested again before the error of a wrongly
    // accepted path is read.
    if (!c.ok && !r.ok()) {
      EXPECT_EQ(r.error(), std::string("非法路径（越出根目录）: ") + c.rel);
    }
  }
}

TEST(PathGuardTest, RootReachedThroughALinkIsStillTheRoot) {
  TempDir t;
  fs::create_directories(t.path() / "real");
  // An absolute link is fine in the root's own path, since the limits apply only below it.
  fs::create_symlink(t.path() / "real", t.path() / "alias");
  auto r = ResolveUnderRoot((t.path() / "alias").string(), "a/b.txt");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->string(), (t.path() / "alias").string() + "/a/b.txt");
}

TEST(PathGuardTest, MissingRootIsNotCheckedButEmptyRootIsRefused) {
  auto r = ResolveUnderRoot("/nonexistent-orva-root", "a/b.txt");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->string(), "/nonexistent-orva-root/a/b.txt");
  // Joining an empty root to this rel would give /etc/passwd.
  auto e = ResolveUnderRoot("", "etc/passwd");
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error(), "非法路径（越出根目录）: etc/passwd");
}

TEST(PathGuardTest, RefusesAnEmbeddedNul) {
  TempDir t;
  // The length keeps the NUL and what follows. System calls would stop at the NUL and act on "a".
  std::string rel("a\0/x", 4);
  auto r = ResolveUnderRoot(t.str(), rel);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "非法路径（绝对/盘符/父目录段）: " + rel);
}

}  // namespace
}  // namespace orva::files
