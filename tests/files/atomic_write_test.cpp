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
  std::string unnamed = AtomicTempPath("/w/").filename().string();
  EXPECT_TRUE(unnamed.rfind(".output.tmp." + pid + ".", 0) == 0) << unnamed;
  std::string invalid = AtomicTempPath("/w/\xFF.bin").filename().string();
  EXPECT_TRUE(invalid.rfind(".output.tmp.", 0) == 0) << invalid;
}

TEST(AtomicWriteTest, CreatesFoldersAndReplacesTheTarget) {
  TempDir t;
  fs::path target = t.path() / "a" / "b" / "f.bin";
  ASSERT_TRUE(WriteFileAtomic(target, std::string_view("one")).ok());
  ASSERT_TRUE(WriteFileAtomic(target, std::string_view("two!")).ok());
  EXPECT_EQ(ReadAll(target), "two!");
  EXPECT_EQ(EntriesIn(target.parent_path()), 1u);  // no temporary file left
}

TEST(AtomicWriteTest, FailedRenameLeavesTargetAndNoTemporaryFile) {
  TempDir t;
  // A non-empty folder where the file must go: the rename is refused.
  fs::path target = t.path() / "target";
  WriteAll(target / "keep.txt", "kept");
  Status s = WriteFileAtomic(target, std::string_view("new"));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Is a directory (os error 21)");
  EXPECT_EQ(ReadAll(target / "keep.txt"), "kept");
  EXPECT_EQ(EntriesIn(t.path()), 1u);
}

TEST(AtomicWriteTest, FolderThatCannotBeCreatedIsReported) {
  TempDir t;
  WriteAll(t.path() / "file", "x");
  Status s = WriteFileAtomic(t.path() / "file" / "sub" / "a.txt", std::string_view("x"));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace orva::files
