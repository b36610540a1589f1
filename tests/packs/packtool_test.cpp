// The pack tool as the build runs it.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "pack_test_support.h"

namespace orva::packs {
namespace {

namespace fs = std::filesystem;

// Merges stderr into the output and appends the exit code as text, because the shell's own status
// would be that of the echo. The line is not quoted, so paths in it must hold no blanks or shell
// characters.
std::string Shell(const std::string& line) {
  FILE* p = popen((line + " 2>&1; echo \"exit $?\"").c_str(), "r");
  std::string out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  pclose(p);
  return out;
}

const std::string kTool = std::string(ORVA_BUILD_DIR) + "/packtool";
const std::string kKeys = ORVA_PACK_KEYS;

TEST(PacktoolTest, VerifiesAndListsTheShippedPacks) {
  const std::string verify =
      Shell(kTool + " verify --kind qv --keys " + kKeys + " " + ORVA_BUILD_DIR + "/resources/core.base.dat");
  EXPECT_EQ(verify.rfind(R"(OK {"id":"QV",)", 0), 0u) << verify;
  EXPECT_NE(verify.find("exit 0"), std::string::npos);
  const std::string list =
      Shell(kTool + " list --kind velmor --keys " + kKeys + " " + ORVA_BUILD_DIR + "/resources/velmor.dat");
  // The tab and line break around the name make this match a whole last column, not part of a
  // longer path.
  EXPECT_NE(list.find("\t小说转剧/SKILL.md\n"), std::string::npos) << list;
  // The QV pack does not open as a velmor pack.
  EXPECT_EQ(Shell(kTool + " verify --kind velmor --keys " + kKeys + " " + ORVA_BUILD_DIR + "/resources/core.base.dat"),
            "packtool: VLR 包格式不受支持\nexit 1\n");
}

TEST(PacktoolTest, BuildsFromAFolderAndRefusesLinksAndBadManifests) {
  testing::TempDir dir;
  const fs::path in = dir.path() / "content";
  testing::WriteBytes(in / ".qv-manifest.json", testing::ManifestJson("QV", "3.0.0", "技能/SKILL.md"));
  testing::WriteBytes(in / "技能" / "SKILL.md", "# 技能");
  const std::string out = (dir.path() / "core.base.dat").string();
  const std::string build = kTool + " build --kind qv --keys " + kKeys + " --in " + in.string() + " --out " + out;
  // The manifest is not counted: the folder holds two files and the tool reports one.
  EXPECT_NE(Shell(build).find("QV 3.0.0, 1 files"), std::string::npos);
  EXPECT_NE(Shell(kTool + " list --kind qv --keys " + kKeys + " " + out).find("\t技能/SKILL.md\n"), std::string::npos);

  // The link points at an existing regular file, so a tool that followed links would accept it.
  fs::create_symlink("技能/SKILL.md", in / "link.md");
  EXPECT_EQ(Shell(build), "packtool: not a regular file: " + (in / "link.md").string() + "\nexit 1\n");
  // The link has to go, or its error would hide the one the next case is after.
  fs::remove(in / "link.md");
  testing::WriteBytes(in / ".qv-manifest.json", testing::ManifestJson("QV", "3.0.0", "missing.md"));
  // The tool opens what it has just built. The text behind its own prefix is the opener's message
  // for an entry that names no file.
  EXPECT_EQ(Shell(build), "packtool: the new pack does not open: QV manifest 与文件索引不一致\nexit 1\n");
}

}  // namespace
}  // namespace orva::packs
