/*
 * Checks how the archive and workspace folders are chosen, from a single safe folder name up to
 * the final skill-data path. PickArchiveDrive picks a base, ArchiveRoot places the archive below
 * it and brings over a legacy folder, and WorkspaceRoot adds skill-data or uses a custom,
 * acceptance or fallback location. Temporary folders stand in for drives and home, and ScopedEnv
 * limits environment changes to a block, so the order of the tests doesn't matter.
 */
#include "files/works_roots.h"

#include <gtest/gtest.h>

#include "support/recording_opener.h"

namespace orva::files {
namespace {

using testing::ReadFile;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteFile;

// Both slash kinds separate components and trailing ones are ignored, so "foo/" gives "foo". If
// the last component is a dot name, a drive such as "C:", invalid UTF-8 or contains a zero byte,
// the answer is "default"; "a/.." does not fall back to "a". The last case passes its length so
// that the zero byte is kept.
TEST(SafeFolderNameTest, KeepsOnlyTheLastUsableComponent) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"第一部", "第一部"},  {"a/b\\c", "c"},      {"foo/", "foo"},       {"foo\\\\", "foo"},
      {"..", "default"},     {".", "default"},     {"", "default"},       {"/", "default"},
      {"a/..", "default"},   {"C:", "default"},    {"x/C:", "default"},   {"../x", "x"},
      {".sessions", ".sessions"}, {"bad\xff", "default"}, {std::string("..\0x", 4), "default"},
  };
  for (const auto& c : cases) EXPECT_EQ(SafeFolderName(c.in), c.want) << "input: " << c.in;
}

// The comparison is case-sensitive, so "Palvo" gets the base folder, just like an empty or absent
// line.
TEST(LineFolderTest, OnlyTheFourExactLinesHaveAFolder) {
  fs::path base = "/ws";
  EXPECT_EQ(LineFolder(base, std::string("palvo")), "/ws/.palvo");
  EXPECT_EQ(LineFolder(base, std::string("comic")), "/ws/.comic");
  EXPECT_EQ(LineFolder(base, std::string("ecom")), "/ws/.ecom");
  EXPECT_EQ(LineFolder(base, std::string("drama")), "/ws/.drama");
  EXPECT_EQ(LineFolder(base, std::string("Palvo")), "/ws");
  EXPECT_EQ(LineFolder(base, std::string("")), "/ws");
  EXPECT_EQ(LineFolder(base, std::nullopt), "/ws");
}

// Candidates are tried in list order, so "e" wins although "f" exists too. The system folder is
// the last resort and is answered without having to exist, as "sys" is never created here.
TEST(PickArchiveDriveTest, FirstExistingCandidateElseSystem) {
  TempDir t;
  fs::create_directories(t / "e");
  fs::create_directories(t / "f");
  ArchiveLocations where{{t / "d-missing", t / "e", t / "f"}, t / "sys"};
  EXPECT_EQ(PickArchiveDrive(where, "KSPV-data"), t / "e" / "KSPV-data");
  where.candidates = {t / "d-missing"};
  EXPECT_EQ(PickArchiveDrive(where, "KSPV-data"), t / "sys" / "KSPV-data");
  // This holds on a machine where none of the system's own candidate locations exists.
  EXPECT_EQ(PickArchiveDrive(SystemArchiveLocations(), "x").parent_path(),
            SystemArchiveLocations().system);
}

// With no candidate drives, the temporary home is always the base. root_ is the current place of
// the archive and legacy_ the older one directly under home; the path members are built from
// home_, so it must be declared first.
class ArchiveRootTest : public ::testing::Test {
 protected:
  TempDir home_;
  ArchiveLocations where_{{}, home_.path()};
  fs::path root_ = home_ / "KSPV-data" / "Palvoria-存档";
  fs::path legacy_ = home_ / "Palvoria-存档";
};

TEST_F(ArchiveRootTest, WithoutLegacyTheRootIsAnsweredAndNotCreated) {
  EXPECT_EQ(ArchiveRoot(where_), root_);
  EXPECT_FALSE(fs::exists(root_));
}

// The parent folder KSPV-data doesn't exist yet either, so it has to be made before the legacy
// folder can be moved into it.
TEST_F(ArchiveRootTest, LegacyIsMovedWholeWhenNoRootExists) {
  WriteFile(legacy_ / "skill-data" / ".palvo" / "A" / "project.json", "{}");
  WriteFile(legacy_ / "covers" / "index.json", "[]");
  EXPECT_EQ(ArchiveRoot(where_), root_);
  EXPECT_FALSE(fs::exists(legacy_));
  EXPECT_EQ(ReadFile(root_ / "skill-data" / ".palvo" / "A" / "project.json"), "{}");
  EXPECT_EQ(ReadFile(root_ / "covers" / "index.json"), "[]");
}

// A regular file blocks the parent folder, so the move can't happen. Answering the legacy path
// keeps the existing works reachable, and the call reports no error.
TEST_F(ArchiveRootTest, FailedMoveAnswersTheLegacyFolder) {
  WriteFile(legacy_ / "Old" / "a.txt", "a");
  WriteFile(home_ / "KSPV-data", "a file where the archive's parent must go");
  EXPECT_EQ(ArchiveRoot(where_), legacy_);
  EXPECT_EQ(ReadFile(legacy_ / "Old" / "a.txt"), "a");
}

// The copy decides by first-level entry: "Both" exists in the root, so its missing extra.txt isn't
// added. skill-data is treated one level deeper, which is why .comic is copied whole although the
// root already has a skill-data folder.
TEST_F(ArchiveRootTest, BothPresentCopiesOnlyWhatIsMissing) {
  // Legacy: a work only it has, a work both have (different content), a
  // loose file, and skill-data with a line folder the root lacks and one it has.
  WriteFile(legacy_ / "OnlyLegacy" / "shot.png", "L1");
  WriteFile(legacy_ / "Both" / "a.txt", "legacy");
  WriteFile(legacy_ / "Both" / "extra.txt", "legacy extra");
  WriteFile(legacy_ / ".memory.json", "{\"m\":1}");
  WriteFile(legacy_ / "skill-data" / ".comic" / "C" / "project.json", "{\"id\":\"c\"}");
  WriteFile(legacy_ / "skill-data" / ".palvo" / "Lost" / "project.json", "{\"id\":\"lost\"}");
  WriteFile(root_ / "Both" / "a.txt", "new");
  WriteFile(root_ / "skill-data" / ".palvo" / "Kept" / "project.json", "{\"id\":\"k\"}");

  EXPECT_EQ(ArchiveRoot(where_), root_);
  EXPECT_EQ(ReadFile(root_ / "OnlyLegacy" / "shot.png"), "L1");
  EXPECT_EQ(ReadFile(root_ / "Both" / "a.txt"), "new");
  EXPECT_FALSE(fs::exists(root_ / "Both" / "extra.txt"));
  EXPECT_EQ(ReadFile(root_ / ".memory.json"), "{\"m\":1}");
  EXPECT_EQ(ReadFile(root_ / "skill-data" / ".comic" / "C" / "project.json"), "{\"id\":\"c\"}");
  // An existing first-level entry of skill-data is left alone.
  EXPECT_FALSE(fs::exists(root_ / "skill-data" / ".palvo" / "Lost"));
  EXPECT_TRUE(fs::exists(root_ / "skill-data" / ".palvo" / "Kept"));
  // The legacy folder is never changed by the copy.
  EXPECT_EQ(ReadFile(legacy_ / "Both" / "extra.txt"), "legacy extra");

  // A work deleted from the root comes back while the legacy folder has it.
  fs::remove_all(root_ / "OnlyLegacy");
  // The merge runs again on this second call, with no memory that the work was copied before.
  ArchiveRoot(where_);
  EXPECT_EQ(ReadFile(root_ / "OnlyLegacy" / "shot.png"), "L1");
}

TEST(AcceptanceArchiveRootTest, AppliesOnlyToTheAcceptanceIdentifier) {
  {
    // The variable is set for both identifiers, which shows that the normal one ignores it: it
    // gets a successful result holding an empty optional. For the acceptance identifier, the
    // double dereference unwraps the result and then the optional.
    ScopedEnv env("KSPV_PI_ACCEPTANCE_ARCHIVE_ROOT", "/acc");
    auto normal = AcceptanceArchiveRoot("com.palvo.workshop");
    ASSERT_TRUE(normal.ok());
    EXPECT_FALSE(normal->has_value());
    auto acc = AcceptanceArchiveRoot("com.palvo.workshop.piacceptance");
    ASSERT_TRUE(acc.ok());
    EXPECT_EQ(**acc, "/acc");
  }
  struct Case {
    std::optional<std::string> value;
    std::string want;
  } cases[] = {
      {std::nullopt, "KSPV_PI_ACCEPTANCE_ARCHIVE_ROOT is required for Pi acceptance"},
      {"", "KSPV_PI_ACCEPTANCE_ARCHIVE_ROOT must be a non-empty absolute path for Pi acceptance"},
      {"rel/acc", "KSPV_PI_ACCEPTANCE_ARCHIVE_ROOT must be a non-empty absolute path for Pi acceptance"},
  };
  for (const auto& c : cases) {
    // nullopt removes the variable while "" sets it to empty, and the two give different errors.
    // The scope ends with each round, so no value leaks into the next case.
    ScopedEnv env("KSPV_PI_ACCEPTANCE_ARCHIVE_ROOT", c.value);
    auto r = AcceptanceArchiveRoot("com.palvo.workshop.piacceptance");
    ASSERT_FALSE(r.ok()) << c.value.value_or("(unset)");
    EXPECT_EQ(r.error(), c.want);
  }
}

class WorkspaceRootTest : public ::testing::Test {
 protected:
  TempDir t_;
  // Home is the system archive location and appdata the fallback, both inside the temporary
  // folder. Neither exists until a test or the code creates it.
  RootContext ctx_{"com.palvo.workshop", ArchiveLocations{{}, t_ / "home"}, t_ / "appdata"};
};

// The folder is tested by writing a small file into it, and that file must be gone again when the
// path is answered.
TEST_F(WorkspaceRootTest, DefaultIsBelowTheArchiveRootAndIsCreatedAndProbed) {
  auto ws = WorkspaceRoot(ctx_, std::nullopt);
  ASSERT_TRUE(ws.ok()) << ws.error();
  EXPECT_EQ(*ws, t_ / "home" / "KSPV-data" / "Palvoria-存档" / "skill-data");
  EXPECT_TRUE(fs::is_directory(*ws));
  EXPECT_FALSE(fs::exists(*ws / ".write_test"));
}

TEST_F(WorkspaceRootTest, CustomRootIsTrimmedAndBlankMeansAbsent) {
  // U+3000 is the wide ideographic space, so trimming has to cover Unicode white space and not
  // just ASCII.
  auto custom = WorkspaceRoot(ctx_, "  " + (t_ / "Works").string() + " \u3000");
  ASSERT_TRUE(custom.ok());
  EXPECT_EQ(*custom, t_ / "Works" / "skill-data");
  auto blank = WorkspaceRoot(ctx_, std::string("   "));
  ASSERT_TRUE(blank.ok());
  EXPECT_EQ(*blank, t_ / "home" / "KSPV-data" / "Palvoria-存档" / "skill-data");
}

TEST_F(WorkspaceRootTest, UnusableCustomRootFallsBackQuietly) {
  // A file at the workspace path makes the custom root unusable. The result is still ok, and it
  // points to appdata rather than to the default archive.
  WriteFile(t_ / "Blocked" / "skill-data", "a file where the workspace must go");
  auto ws = WorkspaceRoot(ctx_, (t_ / "Blocked").string());
  ASSERT_TRUE(ws.ok());
  EXPECT_EQ(*ws, t_ / "appdata" / "skill-data");
  EXPECT_FALSE(fs::exists(t_ / "appdata"));  // the fallback is not created
}

// The acceptance root gets skill-data directly, without the KSPV-data level. A missing variable is
// answered as an error here, unlike an unusable custom root, which falls back.
TEST_F(WorkspaceRootTest, AcceptanceRootWinsOverCustomRootAndItsErrorsAreAnswered) {
  ctx_.app_identifier = "com.palvo.workshop.piacceptance";
  {
    ScopedEnv env("KSPV_PI_ACCEPTANCE_ARCHIVE_ROOT", (t_ / "acc").string());
    auto ws = WorkspaceRoot(ctx_, (t_ / "Works").string());
    ASSERT_TRUE(ws.ok());
    EXPECT_EQ(*ws, t_ / "acc" / "skill-data");
  }
  ScopedEnv env("KSPV_PI_ACCEPTANCE_ARCHIVE_ROOT", std::nullopt);
  auto ws = WorkspaceRoot(ctx_, std::nullopt);
  ASSERT_FALSE(ws.ok());
  EXPECT_EQ(ws.error(), "KSPV_PI_ACCEPTANCE_ARCHIVE_ROOT is required for Pi acceptance");
}

}  // namespace
}  // namespace orva::files
