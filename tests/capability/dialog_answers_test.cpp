/*
 * Checks that file dialogs can be answered from a JSON array on disk instead of by a user. Each
 * Next call takes the following entry and shapes it for a single or multiple choice, so a
 * DialogAnswers object carries a position from call to call.
 */
#include "capability/dialog_answers.h"

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/temp_dir.h"

namespace orva::capability {
namespace {

using orva::testing::TempDir;
using orva::testing::WriteFile;

TEST(DialogAnswers, HandsOutTheEntriesInOrderShapedForEachDialog) {
  TempDir dir;
  WriteFile(dir / "answers.json", R"(["/a/one.png", ["/b/x.png", "/b/y.png"], null, "/c/z.png", ["/d/w.png"]])");
  DialogAnswers answers((dir / "answers.json").string());
  // The form asked for decides the shape: a lone path becomes a one-element list when `multiple`
  // is set.
  struct Step {
    bool multiple;
    Json expected;
  };
  const Step steps[] = {
      {false, "/a/one.png"},
      {false, "/b/x.png"},  // a list answers a single dialog with its first path
      {true, nullptr},      // null is a cancel in either form
      {true, Json::array({"/c/z.png"})},
      {true, Json::array({"/d/w.png"})},
      {false, nullptr},  // past the end: cancelled, never a window
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    Result<Json> got = answers.Next(steps[i].multiple);
    ASSERT_TRUE(got.ok()) << i << ": " << got.error();
    EXPECT_EQ(*got, steps[i].expected) << i;
  }
}

TEST(DialogAnswers, ReadsTheFileAgainAtEveryDialog) {
  TempDir dir;
  WriteFile(dir / "answers.json", R"(["/first"])");
  DialogAnswers answers((dir / "answers.json").string());
  EXPECT_EQ(*answers.Next(false), "/first");
  // The position outlives the rewrite: one entry is used up, so the next call reads index 1 of the
  // new content.
  WriteFile(dir / "answers.json", R"(["/first", "/second"])");
  EXPECT_EQ(*answers.Next(false), "/second");
}

TEST(DialogAnswers, RefusesAMissingFileAndEntriesOfAnotherKind) {
  TempDir dir;
  // The missing file is reported by Next.
  EXPECT_EQ(DialogAnswers((dir / "none.json").string()).Next(false).error(),
            "dialog answers cannot be read: " + (dir / "none.json").string());
  WriteFile(dir / "object.json", R"({"a": 1})");
  EXPECT_EQ(DialogAnswers((dir / "object.json").string()).Next(false).error(),
            "dialog answers are not a JSON array: " + (dir / "object.json").string());
  WriteFile(dir / "bad.json", R"([7, ["/ok", 3]])");
  DialogAnswers bad((dir / "bad.json").string());
  // A refused entry is still used up, which is why the next call complains about entry 1.
  EXPECT_EQ(bad.Next(false).error(), "dialog answer 0 is neither a path, a list of paths nor null");
  EXPECT_EQ(bad.Next(true).error(), "dialog answer 1 holds a value that is not a path");
}

}  // namespace
}  // namespace orva::capability
