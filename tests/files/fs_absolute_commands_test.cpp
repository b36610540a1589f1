// Absolute reads, data-URI writes and copies, through the real command table.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files_test_util.h"

namespace orva::files {
namespace {

using testing::Commands;
using testing::Hex;
using testing::ReadAll;
using testing::TempDir;
using testing::WriteAll;
namespace fs = std::filesystem;

// GoogleTest builds a new fixture for each test, so every test starts with its own folder and
// command runner.
class FsAbsoluteTest : public ::testing::Test {
 protected:
  std::string P(const std::string& name) const { return (t_.path() / name).string(); }
  std::string ReadText(const std::string& path) { return c_.Text("fs_read_absolute_text", {{"path", path}}); }
  std::string ReadMedia(const std::string& path) { return c_.Text("fs_read_absolute_data_uri", {{"path", path}}); }
  size_t Entries(const fs::path& dir) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
    return n;
  }
  // Declared before the runner and so destroyed after it, which keeps the folder in place until
  // the runner is gone.
  TempDir t_;
  Commands c_;
};

TEST_F(FsAbsoluteTest, TextDocumentsByKindAndSize) {
  // The upper-case extension must be accepted, and the three leading bytes, a UTF-8 byte order
  // mark, must not appear in the answer.
  WriteAll(P("a.MD"), "\xEF\xBB\xBFhi");
  // D6 D0 is not valid UTF-8; read as GBK it is 中.
  WriteAll(P("b.Markdown"), "\xD6\xD0");
  WriteAll(P("c.json"), "{}");
  fs::create_directories(P("dir.md"));
  // The limit is 16 * 1024 * 1024 = 16777216 bytes and is itself allowed; one byte more is
  // refused. Growing an empty file with truncate reaches these sizes without writing the data.
  for (auto [name, size] : {std::pair{"exact.txt", 16777216}, std::pair{"big.md", 16777217}}) {
    WriteAll(P(name), "");
    ASSERT_EQ(::truncate(P(name).c_str(), size), 0);
  }
  // Opening a pipe for reading normally blocks until a writer appears, and none ever does here.
  // The command must therefore recognise it as no regular file without waiting on it.
  ASSERT_EQ(::mkfifo(P("pipe.txt").c_str(), 0600), 0);
  // Whitespace around the path is trimmed, line breaks and tabs included.
  EXPECT_EQ(ReadText(" \n" + P("a.MD") + "\t"), "OK \"hi\"");
  EXPECT_EQ(ReadText(P("b.Markdown")), "OK \"中\"");
  WriteAll(P("cues.SRT"), "1\n00:00:00,000 --> 00:00:01,000\nhi\n");
  WriteAll(P("cues.vtt"), "\xD6\xD0");
  EXPECT_EQ(ReadText(P("cues.SRT")), "OK \"1\\n00:00:00,000 --> 00:00:01,000\\nhi\\n\"");
  EXPECT_EQ(ReadText(P("cues.vtt")), "OK \"中\"");
  EXPECT_EQ(ReadText(P("c.json")), "ERR 仅允许读取 .md / .txt / .markdown");
  // This file does not exist, yet the answer is about its kind, so the extension is checked before
  // the disk is touched.
  EXPECT_EQ(ReadText(P("noext")), "ERR 仅允许读取 .md / .txt / .markdown");
  EXPECT_EQ(ReadText("notes.md"), "ERR 路径必须是绝对路径");
  // A leading backslash does not make a path absolute here.
  EXPECT_EQ(ReadText("\\notes.md"), "ERR 路径必须是绝对路径");
  EXPECT_EQ(ReadText(P("missing.md")), "ERR 读取失败：No such file or directory (os error 2)");
  EXPECT_EQ(ReadText(P("dir.md")), "ERR 不是文件");
  EXPECT_EQ(ReadText(P("pipe.txt")), "ERR 不是文件");
  EXPECT_EQ(ReadText(P("big.md")), "ERR 文本文件过大，无法直读");
  // Call is used instead of Text so that the length can be taken from the decoded string, without
  // quotes or escapes.
  ipc::Reply exact = c_.Call("fs_read_absolute_text", {{"path", P("exact.txt")}});
  ASSERT_FALSE(exact.is_error()) << exact.error();
  EXPECT_EQ(exact.value().get<std::string>().size(), 16777216u);
}

TEST_F(FsAbsoluteTest, MediaAsDataUris) {
  // Content and extension disagree on purpose: the ID3 signature must give audio/mpeg despite
  // ".mp4". The ".mov" file below has no known signature and takes its type from the extension.
  WriteAll(P("v.mp4"), "ID3x");
  WriteAll(P("a.mp3"), std::string("\0\0\0\x18" "ftypM4A ", 12));
  WriteAll(P("m.mov"), "abc");
  WriteAll(P("empty.mp4"), "");
  fs::create_directories(P("x.mp4"));
  WriteAll(P("big.webm"), "");
  // One byte over 512 * 1024 * 1024 = 536870912.
  ASSERT_EQ(::truncate(P("big.webm").c_str(), 536870913), 0);
  EXPECT_EQ(ReadMedia(P("v.mp4") + "\n"), "OK \"data:audio/mpeg;base64,SUQzeA==\"");
  EXPECT_EQ(ReadMedia(P("a.mp3")), "OK \"data:audio/mp4;base64,AAAAGGZ0eXBNNEEg\"");
  EXPECT_EQ(ReadMedia(P("m.mov")), "OK \"data:video/quicktime;base64,YWJj\"");
  EXPECT_EQ(ReadMedia(P("empty.mp4")), "ERR 文件为空");
  EXPECT_EQ(ReadMedia(P("x.mp4")), "ERR 不是文件");
  EXPECT_EQ(ReadMedia(P("big.webm")), "ERR 媒体文件过大，无法直读");
  // No a.txt was created, so here too the extension is judged first.
  EXPECT_EQ(ReadMedia(P("a.txt")), "ERR 仅允许读取视频 / 音频文件");
  EXPECT_EQ(ReadMedia("a.mp4"), "ERR 路径必须是绝对路径");
}

TEST_F(FsAbsoluteTest, DataUriWritesAreDecodedFirstThenGuarded) {
  auto write = [&](const std::string& rel, const std::string& uri) {
    return c_.Text("fs_write_data_uri_atomic", {{"root", t_.str()}, {"rel", rel}, {"dataUri", uri}});
  };
  EXPECT_EQ(write("media/v.mp4", "data:video/mp4;base64,QUJD"), "OK \"" + P("media/v.mp4") + "\"");
  EXPECT_EQ(Hex(ReadAll(P("media/v.mp4"))), "41 42 43");
  // The stray "%2" is written out as the two bytes 25 32.
  EXPECT_EQ(write("p.bin", "data:text/plain,a%20b%2"), "OK \"" + P("p.bin") + "\"");
  EXPECT_EQ(Hex(ReadAll(P("p.bin"))), "61 20 62 25 32");
  EXPECT_EQ(write("n.bin", "abc"), "ERR 非法 data URI（缺少逗号分隔符）");
  // Both the path and the URI are bad, and the URI error is the one reported, so decoding comes
  // first. The next call has a valid URI and gets the path error.
  EXPECT_EQ(write("../n.bin", "abc"), "ERR 非法 data URI（缺少逗号分隔符）");
  EXPECT_EQ(write("../n.bin", "x,y"), "ERR 非法路径（绝对/盘符/父目录段）: ../n.bin");
  EXPECT_EQ(write("n.bin", "data:;base64,QUJ"),
            "ERR base64 解码失败: Invalid input length 3 (not a multiple of 4)");
  // None of the refused writes may leave a file.
  EXPECT_FALSE(fs::exists(P("n.bin")));
}

TEST_F(FsAbsoluteTest, CopiesReplaceAtomicallyAndCreateFolders) {
  WriteAll(P("src/in.png"), "PNGDATA");
  WriteAll(P("work/out.png"), "old");
  fs::create_directories(P("src/folder"));
  auto copy = [&](const std::string& rel, const std::string& src) {
    return c_.Text("fs_copy_absolute_atomic", {{"root", P("work")}, {"rel", rel}, {"src", src}});
  };
  EXPECT_EQ(copy("out.png", P("src/in.png")), "OK \"" + P("work/out.png") + "\"");
  EXPECT_EQ(ReadAll(P("work/out.png")), "PNGDATA");
  EXPECT_EQ(copy("new/dir/a.png", P("src/in.png")), "OK \"" + P("work/new/dir/a.png") + "\"");
  EXPECT_EQ(ReadAll(P("work/new/dir/a.png")), "PNGDATA");
  // Unlike the read commands, the copy does not trim its source, so the leading space makes the
  // path relative.
  EXPECT_EQ(copy("x.png", " " + P("src/in.png")), "ERR 源路径不是绝对路径");
  EXPECT_EQ(copy("x.png", P("src/missing.png")), "ERR 源文件不可读：No such file or directory (os error 2)");
  EXPECT_EQ(copy("x.png", P("src/folder")), "ERR 源路径不是文件");
  EXPECT_EQ(copy("../x.png", P("src/in.png")), "ERR 非法路径（绝对/盘符/父目录段）: ../x.png");
  // A non-empty folder in the way: the rename fails and leaves no temporary file.
  WriteAll(P("work/busy/keep"), "k");
  // The source is readable and the path is allowed, so this copy fails only at the final rename.
  EXPECT_EQ(copy("busy", P("src/in.png")), "ERR Is a directory (os error 21)");
  // A leftover temporary file, or an x.png from one of the refused copies, would make the count
  // higher than three.
  EXPECT_EQ(Entries(P("work")), 3u);  // out.png, new, busy
}

}  // namespace
}  // namespace orva::files
