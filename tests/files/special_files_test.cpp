// Special files, very deep trees and odd names met by the file commands:
// nothing blocks on a FIFO or device, reads past its limit, runs out of
// descriptors or acts on a path cut short.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/beneath.h"
#include "files/file_io.h"
#include "files_test_util.h"

namespace orva::files {
namespace {

using testing::Commands;
using testing::TempDir;
using testing::WriteAll;
namespace fs = std::filesystem;

TEST(SpecialFilesTest, WritesRefuseFifosAndDevicesWithoutBlocking) {
  TempDir t;
  Commands c;
  ASSERT_EQ(::mkfifo((t.path() / "fifo").c_str(), 0600), 0);
  struct Case {
    const char* command;
    Json args;
  };
  const std::string root = t.str();
  const Case cases[] = {
      {"fs_write_text", {{"root", root}, {"rel", "fifo"}, {"content", "x"}}},
      {"fs_write_bytes", {{"root", root}, {"rel", "fifo"}, {"bytes", {120}}}},
      {"fs_append", {{"root", root}, {"rel", "fifo"}, {"content", "x"}}},
      {"jy_write_text", {{"draftDir", root}, {"name", "fifo"}, {"content", "x"}}},
      {"jy_write_file", {{"draftDir", root}, {"name", "fifo"}, {"bytes", {120}}}},
      {"fs_write_text", {{"root", "/dev"}, {"rel", "null"}, {"content", "x"}}},
      {"fs_append", {{"root", "/dev"}, {"rel", "zero"}, {"content", "x"}}},
      {"jy_write_file", {{"draftDir", "/dev"}, {"name", "null"}, {"bytes", {120}}}},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(c.Text(k.command, k.args), "ERR 不是文件") << k.command << " " << k.args.dump();
  }
  // A FIFO with a reader waiting is refused all the same.
  int reader = ::open((t.path() / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(c.Text("fs_write_text", cases[0].args), "ERR 不是文件");
  char buf[8];
  EXPECT_LE(::read(reader, buf, sizeof buf), 0);
  ::close(reader);
  // A regular file is still emptied and rewritten.
  WriteAll(t.path() / "f.dat", "longer old text");
  EXPECT_EQ(c.Text("fs_write_text", {{"root", root}, {"rel", "f.dat"}, {"content", "new"}}), "OK \"" + root + "/f.dat\"");
  EXPECT_EQ(testing::ReadAll(t.path() / "f.dat"), "new");
}

TEST(SpecialFilesTest, LimitedReadsStopOneBytePastTheirLimit) {
  UniqueFd zero(::open("/dev/zero", O_RDONLY | O_CLOEXEC));
  ASSERT_GE(zero.get(), 0);
  auto got = ReadAll(zero.get(), 100000);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->size(), 100001u);

  // A kernel file claims size 0 and yields far more than the text limit.
  TempDir t;
  fs::create_symlink("/proc/self/pagemap", t.path() / "map.txt");
  Commands c;
  EXPECT_EQ(c.Text("fs_read_absolute_text", {{"path", (t.path() / "map.txt").string()}}), "ERR 文本文件过大，无法直读");
}

TEST(SpecialFilesTest, CopiesTakeOneRegularSourceAndMakeANormalFile) {
  TempDir t;
  Commands c;
  ASSERT_EQ(::mkfifo((t.path() / "src.fifo").c_str(), 0600), 0);
  auto copy = [&](const std::string& rel, const std::string& src) {
    return c.Text("fs_copy_absolute_atomic", {{"root", t.str() + "/work"}, {"rel", rel}, {"src", src}});
  };
  EXPECT_EQ(copy("a.png", (t.path() / "src.fifo").string()), "ERR 源路径不是文件");
  EXPECT_EQ(copy("b.png", "/dev/zero"), "ERR 源路径不是文件");
  EXPECT_FALSE(fs::exists(t.path() / "work" / "a.png"));
  EXPECT_FALSE(fs::exists(t.path() / "work" / "b.png"));

  WriteAll(t.path() / "run.sh", "#!/bin/sh\n");
  fs::permissions(t.path() / "run.sh", fs::perms::all);
  mode_t old_mask = ::umask(022);
  std::string answer = copy("run.sh", (t.path() / "run.sh").string());
  ::umask(old_mask);
  EXPECT_EQ(answer, "OK \"" + t.str() + "/work/run.sh\"");
  struct stat st {};
  ASSERT_EQ(::stat((t.path() / "work" / "run.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(testing::ReadAll(t.path() / "work" / "run.sh"), "#!/bin/sh\n");
}

// Builds a chain of `depth` folders named "d" below `top`, a file in every
// hundredth, without ever holding more than two descriptors.
void MakeDeepTree(const fs::path& top, int depth) {
  fs::create_directories(top);
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < depth; ++i) {
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0) << i;
    int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    ASSERT_GE(next, 0) << i;
    fd = next;
    if (i % 100 == 0) ::close(::openat(fd, "f.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  }
  ::close(fd);
}

TEST(SpecialFilesTest, DeleteRemovesAVeryDeepTreeWhole) {
  TempDir t;
  MakeDeepTree(t.path() / "top", 3000);
  Commands c;
  // Fewer descriptors than the tree has levels.
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  struct rlimit low = old;
  low.rlim_cur = 512;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::string answer = c.Text("fs_delete", {{"root", t.str()}, {"rel", "top"}});
  ::setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_EQ(answer, "OK null");
  EXPECT_FALSE(fs::exists(t.path() / "top"));
  EXPECT_TRUE(fs::is_directory(t.path()));

  // The root itself (an empty rel) goes the same way.
  MakeDeepTree(t.path() / "whole", 1500);
  EXPECT_EQ(c.Text("fs_delete", {{"root", t.str() + "/whole/"}, {"rel", ""}}), "OK null");
  EXPECT_FALSE(fs::exists(t.path() / "whole"));
}

TEST(SpecialFilesTest, ARootWithANulIsRefusedWhole) {
  TempDir t;
  WriteAll(t.path() / "a" / "keep.txt", "k");
  const std::string root = t.str() + "/a" + std::string("\0/b", 3);
  Commands c;
  for (const char* command : {"fs_delete", "fs_ensure_dir", "fs_list_dir", "fs_exists"}) {
    std::string answer = c.Text(command, {{"root", root}, {"rel", ""}});
    EXPECT_EQ(answer.rfind("ERR ", 0), 0u) << command << ": " << answer;
  }
  EXPECT_EQ(c.Text("fs_write_text", {{"root", root}, {"rel", "x.txt"}, {"content", "x"}}).rfind("ERR ", 0), 0u);
  EXPECT_EQ(testing::ReadAll(t.path() / "a" / "keep.txt"), "k");
  EXPECT_FALSE(fs::exists(t.path() / "a" / "x.txt"));
}

TEST(SpecialFilesTest, NamesThatAreNotUtf8AreLeftOutOfListings) {
  TempDir t;
  // Replaced by U+FFFD, the first name would read as the second one, and a
  // delete of what the listing showed would remove the wrong file.
  WriteAll(t.path() / "\xFF.txt", "bytes");
  WriteAll(t.path() / "\xEF\xBF\xBD.txt", "text");
  Commands c;
  ipc::Reply r = c.Call("fs_list_dir", {{"root", t.str()}, {"rel", ""}});
  ASSERT_FALSE(r.is_error()) << r.error();
  ASSERT_EQ(r.value().size(), 1u) << r.value().dump();
  EXPECT_EQ(r.value()[0]["name"], "\xEF\xBF\xBD.txt");
}

TEST(SpecialFilesTest, WorkNamesAndScanRootsArePlain) {
  TempDir t;
  Commands c;
  const std::string custom = t.str();
  for (const char* name : {"x/终版", "y\\终版", "..", "../w"}) {
    EXPECT_EQ(c.Text("ws_default_root", {{"name", name}, {"customRoot", custom}, {"line", "comic"}}),
              std::string("ERR 非法作品名: ") + name)
        << name;
    EXPECT_EQ(c.Text("ws_draft_root", {{"name", name}, {"customRoot", custom}}), std::string("ERR 非法作品名: ") + name);
  }
  EXPECT_EQ(c.Text("ws_default_root", {{"name", "终版/"}, {"customRoot", custom}, {"line", "comic"}}),
            "OK \"" + custom + "/skill-data/.comic/终版\"");
  for (const char* command : {"ws_scan_projects", "ws_scan_archive_orphans"}) {
    EXPECT_EQ(c.Text(command, {{"customRoot", "relative/root"}}), "ERR 路径必须是绝对路径") << command;
  }
}

}  // namespace
}  // namespace orva::files
