// The LibTV finder and libtv_resolve, with the environment it reads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "cli/cli_test_support.h"
#include "cli/libtv.h"

namespace orva::cli {
namespace {

namespace fs = std::filesystem;
using testing::Dirs;
using testing::Host;
using testing::WriteFile;

// Sets LIBTV_EXE for one test (no child runs meanwhile).
class ScopedLibtvExe {
 public:
  // The destructor removes the variable rather than putting back an earlier value, so outside such
  // a scope LIBTV_EXE counts as unset.
  explicit ScopedLibtvExe(const std::string& value) { setenv("LIBTV_EXE", value.c_str(), 1); }
  ~ScopedLibtvExe() { unsetenv("LIBTV_EXE"); }
};

// Candidates are added from the weakest to the strongest: PATH, the profile folder, LIBTV_EXE,
// then the path passed in. Each one must win over those already in place, which proves the order.
TEST(LibtvFinderTest, CandidatesInOrder) {
  fs::path profile_exe = Dirs().home / ".libtv" / "libtv";
  fs::path env_exe = Dirs().tmp / "env-libtv";
  fs::path given = Dirs().tmp / "given-libtv";
  fs::path on_path = Dirs().bin / "libtv";
  WriteFile(on_path, "#!/bin/sh\n");
  fs::permissions(on_path, fs::perms::owner_all);
  EXPECT_EQ(FindLibtvExe(std::nullopt), on_path.string());  // only the PATH search finds it

  WriteFile(profile_exe, "x");
  EXPECT_EQ(FindLibtvExe(std::nullopt), profile_exe.string());
  {
    // A value of spaces alone counts as unset, so the search falls through to the profile folder.
    ScopedLibtvExe blank("   ");
    EXPECT_EQ(FindLibtvExe(std::nullopt), profile_exe.string());
  }
  WriteFile(env_exe, "x");
  WriteFile(given, "x");
  {
    // The padding must be trimmed, or the text would name no existing file.
    ScopedLibtvExe env(" " + env_exe.string() + " ");
    EXPECT_EQ(FindLibtvExe(std::nullopt), env_exe.string());
    EXPECT_EQ(FindLibtvExe(" " + given.string()), given.string());
    // A folder is passed over.
    EXPECT_EQ(FindLibtvExe(Dirs().tmp.string()), env_exe.string());
  }
  // env_exe and given still exist here, but nothing points to them once the scope has ended.
  fs::remove(profile_exe);
  fs::remove(on_path);
  EXPECT_EQ(FindLibtvExe(std::nullopt), std::nullopt);
}

TEST(LibtvFinderTest, ResolveAnswersTheInstallHintWhenNothingIsFound) {
  Host host;
  // With a null exePath the other candidates are searched, so a libtv left behind in the profile
  // folder or on PATH would turn this error into a path.
  EXPECT_EQ(host.Call("libtv_resolve", {{"exePath", nullptr}}).error,
            "未找到 libtv 可执行文件：请先在「设置中心 → CLI 配置 → LibTV」安装");
  EXPECT_EQ(host.Call("libtv_resolve", {{"exePath", Dirs().fake.string()}}).value, Dirs().fake.string());
}

}  // namespace
}  // namespace orva::cli
