// A racing program swaps a folder below the root with a link that leads
// out, again and again, while the commands run: what they touch is always
// what they checked, with openat2 and with the component walk alike.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "files/beneath.h"
#include "files_test_util.h"
#include "support/name_swapper.h"

namespace orva::files {
namespace {

using ::orva::testing::NameSwapper;
using testing::Commands;
using testing::TempDir;
using testing::WriteAll;
namespace fs = std::filesystem;

class SwapRaceTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    TEST_ForceComponentWalk(GetParam());
    WriteAll(root_ / "d" / "inside.txt", "in");
    WriteAll(t_.path() / "outside" / "outside.txt", "out");
    fs::create_symlink(t_.path() / "outside", root_ / "link");
  }
  void TearDown() override { TEST_ForceComponentWalk(false); }
  TempDir t_;
  fs::path root_ = t_.path() / "root";
  Commands c_;
};

TEST_P(SwapRaceTest, ListingsNeverShowTheOutsideFolder) {
  NameSwapper swap(root_, "d", "link");
  int listed = 0;
  for (int i = 0; i < 1000; ++i) {
    std::string answer = c_.Text("fs_list_dir", {{"root", root_.string()}, {"rel", "d"}});
    ASSERT_EQ(answer.find("outside.txt"), std::string::npos) << "listing " << i;
    if (answer.find("inside.txt") != std::string::npos) ++listed;
  }
  // Not every listing was refused: the folder was listed while it stood.
  EXPECT_GT(listed, 0);
}

TEST_P(SwapRaceTest, WritesAndReadsStayInside) {
  NameSwapper swap(root_, "d", "link");
  for (int i = 0; i < 500; ++i) {
    const Json file = {{"root", root_.string()}, {"rel", "d/inside.txt"}};
    std::string read = c_.Text("fs_read_text", file);
    ASSERT_EQ(read.find("out"), std::string::npos) << read;
    Json write = file;
    write["content"] = "in";
    c_.Text(i % 2 ? "fs_write_text" : "fs_append", write);
  }
  EXPECT_EQ(testing::ReadAll(t_.path() / "outside" / "outside.txt"), "out");
  EXPECT_FALSE(fs::exists(t_.path() / "outside" / "inside.txt"));
}

INSTANTIATE_TEST_SUITE_P(Lookups, SwapRaceTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ComponentWalk" : "Openat2"; });

}  // namespace
}  // namespace orva::files
