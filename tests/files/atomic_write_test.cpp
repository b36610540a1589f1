/*
 * Exercises atomic file replacement: content goes to a hidden temporary sibling, which is then
 * renamed over the target. The tests check how that sibling is named, that it is gone after both
 * successful and refused renames, and that errors carry the system's text. The last test ages
 * files by hand to show which leftovers the next write in the same folder removes.
 */
#include "files/atomic_write.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

#include "files_test_util.h"

namespace orva::files {
namespace {

using testing::ReadAll;
using testing::TempDir;
using testing::WriteAll;
namespace fs = std::filesystem;

// Directory iteration includes names that start with a dot, so a forgotten temporary file raises
// the count.
size_t EntriesIn(const fs::path& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

TEST(AtomicWriteTest, TemporarySiblingIsNamedAfterTheTarget) {
  const std::string pid = std::to_string(::getpid());
  std::string name = AtomicTempPath("/w/project.json").filename().string();
  EXPECT_TRUE(std::regex_match(name, std::regex("\\.project\\.json\\.tmp\\." + pid + "\\.[0-9]{19,}"))) << name;
  EXPECT_EQ(AtomicTempPath("/w/project.json").parent_path(), fs::path("/w"));
  // A path ending in a slash has no file name, so "output" takes its place.
  std::string unnamed = AtomicTempPath("/w/").filename().string();
  EXPECT_TRUE(unnamed.rfind(".output.tmp." + pid + ".", 0) == 0) << unnamed;
  // The byte FF cannot occur in UTF-8, and such a name also falls back to "output".
  std::string invalid = AtomicTempPath("/w/\xFF.bin").filename().string();
  EXPECT_TRUE(invalid.rfind(".output.tmp.", 0) == 0) << invalid;
}

TEST(AtomicWriteTest, CreatesFoldersAndReplacesTheTarget) {
  TempDir t;
  fs::path target = t.path() / "a" / "b" / "f.bin";
  // The first write has to create a/b; the second finds both the folder and the target in place
  // and must replace the content.
  ASSERT_TRUE(WriteFileAtomic(target, std::string_view("one")).ok());
  ASSERT_TRUE(WriteFileAtomic(target, std::string_view("two!")).ok());
  EXPECT_EQ(ReadAll(target), "two!");
  EXPECT_EQ(EntriesIn(target.parent_path()), 1u);  // no temporary file left
}

TEST(AtomicWriteTest, FailedRenameLeavesTargetAndNoTemporaryFile) {
  TempDir t;
  // A non-empty folder where the file must go: the rename is refused.
  fs::path target = t.path() / "target";
  // Writing a file below target turns target itself into a folder, which a rename cannot replace
  // with a file.
  WriteAll(target / "keep.txt", "kept");
  Status s = WriteFileAtomic(target, std::string_view("new"));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Is a directory (os error 21)");
  EXPECT_EQ(ReadAll(target / "keep.txt"), "kept");
  // Just the target folder remains, so the temporary file was removed after the failure.
  EXPECT_EQ(EntriesIn(t.path()), 1u);
}

TEST(AtomicWriteTest, FolderThatCannotBeCreatedIsReported) {
  TempDir t;
  // "file" is a regular file, so no folder can be created beneath it.
  WriteAll(t.path() / "file", "x");
  Status s = WriteFileAtomic(t.path() / "file" / "sub" / "a.txt", std::string_view("x"));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace orva::files

namespace orva::files {
namespace {

// Temporary files a crash left behind are swept when their folder is next
// written; those of writes still running (young ones) and look-alikes stay.
TEST(AtomicWriteTest, LeftoverTemporaryFilesAreSweptOnTheNextWrite) {
  // A temporary name needs a leading dot, a target name, ".tmp." and two numbers at the very end.
  // The target name may itself contain ".tmp.", as in ".a.tmp.b.tmp.7.8", so the first occurrence
  // cannot be taken as the separator.
  const std::pair<const char*, bool> names[] = {
      {".project.json.tmp.4242.1765432109876543210", true},
      {".output.tmp.1.2", true},
      {".a.tmp.b.tmp.7.8", true},
      {"project.json.tmp.4242.1", false},
      {".project.json.tmp.4242.", false},
      {".project.json.tmp.x.1", false},
      {".project.json.tmp.4242.1.bak", false},
      {".tmp.1.2", false},
  };
  for (const auto& [name, is_temp] : names) EXPECT_EQ(IsAtomicTempName(name), is_temp) << name;

  TempDir t;
  const fs::path stale = t.path() / ".project.json.tmp.4242.1765432109876543210";
  const fs::path fresh = t.path() / ".project.json.tmp.4243.1765432109876543211";
  const fs::path lookalike = t.path() / ".project.json.tmp.x.1";
  for (const fs::path& p : {stale, fresh, lookalike}) WriteAll(p, "partial");
  const auto two_minutes_ago = fs::file_time_type::clock::now() - std::chrono::minutes(2);
  fs::last_write_time(stale, two_minutes_ago);
  // The look-alike is aged too, so that only its name can save it, while the fresh file is saved
  // only by its age.
  fs::last_write_time(lookalike, two_minutes_ago);
  ASSERT_TRUE(WriteFileAtomic(t.path() / "project.json", std::string_view("{}")).ok());
  // The checks follow this call, so the test does not require the sweep to be finished when
  // WriteFileAtomic returns.
  FlushPendingFolders();
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_TRUE(fs::exists(lookalike));
  EXPECT_EQ(ReadAll(t.path() / "project.json"), "{}");
}

}  // namespace
}  // namespace orva::files
