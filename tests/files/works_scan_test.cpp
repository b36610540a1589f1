/*
 * Checks how work folders are turned into summaries for the project list, and how leftover folders
 * in the archive are found. ReadProjectSummary reads one folder's project.json, ScanProjects
 * gathers those summaries across a workspace, and the orphan scan reports archive folders with
 * their recursive file counts. A damaged document removes a work from the list, while a folder
 * without one can still appear under an id made from its name.
 */
#include "files/works_scan.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/workspace_test.h"

namespace orva::testing {
namespace {

using WorksScanTest = WorkspaceTest;

TEST_F(WorksScanTest, ListsLineWorksAndOldLayoutWorksAsSummaries) {
  // The folder name "A" replaces the document's "X". shots counts top-level elements, so the
  // number, the object and the inner array make 3, whatever they contain.
  WriteFile(ws_ / ".palvo" / "A" / "project.json",
            R"({"id":"p1","name":"X","shots":[1,{"a":[1,2]},[3]],"assets":[],"updatedAt":1718000000123})");
  WriteFile(ws_ / ".drama" / "B" / "project.json", R"({"id":"b"})");
  // With no project.json to read, the id becomes "dir:" plus the folder name, and the time and
  // both counts are zero.
  fs::create_directories(ws_ / "Old");
  Answer a = run_.Call("ws_scan_projects");
  ASSERT_TRUE(a.ok) << a.error;
  // Listing order is the file system's; compare as a set of exact texts.
  std::vector<std::string> got;
  for (const auto& s : a.value) got.push_back(s.dump());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{
                     R"({"id":"dir:Old","name":"Old","updatedAt":0.0,"shots":0,"assets":0,"hasProjectJson":false})",
                     R"({"id":"p1","name":"A","updatedAt":1718000000123.0,"shots":3,"assets":0,"hasProjectJson":true,"productType":"palvo"})",
                 }));
}

// A work needs one complete JSON object with a non-empty string id. A byte order mark, a trailing
// comma or anything but white space after the object leaves it out. For a repeated key the last
// value counts, so an id of "late" then 5 is refused and 5 then "last" is accepted.
TEST(ReadProjectSummaryTest, DamagedOrIdLessProjectJsonLeavesTheWorkOut) {
  TempDir t;
  struct Case {
    std::string json;
    bool listed;
  } cases[] = {
      {R"({"id":""})", false},
      {R"({"id":42})", false},
      {R"({"name":"no id"})", false},
      {"\xEF\xBB\xBF{\"id\":\"bom\"}", false},
      {R"({"id":"a"} x)", false},
      {R"({"id":"a"}{"id":"b"})", false},
      {R"({"id":"a",})", false},
      {R"(["id","a"])", false},
      {"{\"id\":\"bad\xff\"}", false},
      {R"({"id":"late","id":5})", false},
      {"{\"id\":\"ok\"} \n\t", true},
      {R"({"id":5,"id":"last"})", true},
  };
  for (const auto& c : cases) {
    WriteFile(t / "W" / "project.json", c.json);
    auto s = files::ReadProjectSummary(t / "W", "W", std::nullopt);
    EXPECT_EQ(s.has_value(), c.listed) << c.json;
  }
}

TEST(ReadProjectSummaryTest, FieldsFollowTheirTypes) {
  TempDir t;
  // Unlike a bad id, a wrong type in another field doesn't drop the work: the text date and the
  // shots object each become zero. The nested object repeats "shots" and "id" to show that keys
  // below the top level are not picked up.
  WriteFile(t / "W" / "project.json",
            R"({"id":"w","updatedAt":"yesterday","shots":{"a":1},"assets":[{},{}],"productType":"anything",)"
            R"("nested":{"shots":[1,2,3],"id":"inner"}})");
  auto s = files::ReadProjectSummary(t / "W", "W", std::nullopt);
  ASSERT_TRUE(s);
  EXPECT_EQ(files::ToJson(*s).dump(),
            R"({"id":"w","name":"W","updatedAt":0.0,"shots":0,"assets":2,"hasProjectJson":true,"productType":"anything"})");
  // The line folder's product line wins over the document's.
  WriteFile(t / "C" / "project.json", R"({"id":"c","productType":"palvo","updatedAt":-5})");
  auto c = files::ReadProjectSummary(t / "C", "C", std::string("comic"));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->productType, "comic");
  // Negative times are kept as they are, and an integer is answered as a floating point number.
  EXPECT_EQ(c->updatedAt, -5.0);
  // A project.json that is a folder gives the "dir:" summary.
  fs::create_directories(t / "D" / "project.json");
  auto d = files::ReadProjectSummary(t / "D", "D", std::nullopt);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->id, "dir:D");
  EXPECT_FALSE(d->productType);
}

// C is the one work that should remain. The others fail for different reasons: a hidden name
// inside a line folder, a numeric id, a dot folder that is no product line, and a loose file.
TEST_F(WorksScanTest, SkipsHiddenFoldersFilesAndDamagedWorks) {
  WriteFile(ws_ / ".palvo" / ".trash" / "project.json", R"({"id":"t"})");
  WriteFile(ws_ / ".comic" / "C" / "project.json", R"({"id":"c","productType":"palvo"})");
  WriteFile(ws_ / ".ecom" / "E" / "project.json", R"({"id":42})");
  WriteFile(ws_ / ".workspace" / "roots.json", "[]");
  WriteFile(ws_ / "notes.txt", "hello");
  Answer a = run_.Call("ws_scan_projects");
  ASSERT_TRUE(a.ok) << a.error;
  ASSERT_EQ(a.value.size(), 1u) << a.value.dump();
  EXPECT_EQ(a.value[0]["id"], "c");
  EXPECT_EQ(a.value[0]["productType"], "comic");
}

// "covers" counts 2 because img/1.png is included. Empty holds folders but no file, so it isn't
// reported, and Skill-Data is excluded despite its capitals.
TEST_F(WorksScanTest, OrphansAreVisibleFoldersWithFilesAndWithoutProjectJson) {
  WriteFile(archive_ / "covers" / "index.json", "[]");
  WriteFile(archive_ / "covers" / "img" / "1.png", "png");
  WriteFile(archive_ / "Skill-Data" / "x.txt", "x");
  WriteFile(archive_ / "HasProject" / "project.json", R"({"id":"h"})");
  WriteFile(archive_ / ".hidden" / "x.txt", "x");
  WriteFile(archive_ / "loose.txt", "x");
  fs::create_directories(archive_ / "Empty" / "a" / "b");
  fs::create_directories(archive_ / "skill-data" / ".palvo");
  Answer a = run_.Call("ws_scan_archive_orphans");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value.dump(), R"([{"name":"covers","fileCount":2}])");
}

TEST(ScanProjectsTest, ALargeArchiveKeepsListingOrder) {
  TempDir t;
  for (int i = 0; i < 300; ++i) {
    // Numbers divisible by 7 get a numeric id and are left out: 43 of the 300, from 0 to 294,
    // which leaves 257. The gaps show that dropped works don't disturb the order of the rest.
    std::string id = i % 7 == 0 ? "42" : "\"w" + std::to_string(i) + "\"";
    WriteFile(t / ".palvo" / ("w" + std::to_string(i)) / "project.json", "{\"id\":" + id + "}");
  }
  std::vector<std::string> want;
  // The expected order comes from listing the same unchanged folder, since the file system
  // promises no sorted order.
  for (const auto& e : fs::directory_iterator(t / ".palvo")) {
    std::string name = e.path().filename().string();
    // substr(1) removes the leading "w" so that the number can be read.
    if (std::stoi(name.substr(1)) % 7 != 0) want.push_back(name);
  }
  std::vector<std::string> got;
  for (const auto& s : files::ScanProjects(t.path())) {
    EXPECT_EQ(s.id, s.name);
    got.push_back(s.name);
  }
  EXPECT_EQ(got, want);
}

// The walk goes w, linked, back, where "back" leads to w again, and "loop" leads there directly.
// Without the ancestor check either link would make the walk go round. A missing folder counts as
// zero instead of failing.
TEST(CountFilesRecursiveTest, FollowsLinksButStopsAtALinkBackToAnAncestor) {
  TempDir t;
  WriteFile(t / "w" / "a.txt", "a");
  WriteFile(t / "elsewhere" / "b.txt", "b");
  fs::create_directory_symlink(t / "elsewhere", t / "w" / "linked");
  fs::create_directory_symlink(t / "w", t / "w" / "loop");
  fs::create_directory_symlink(t / "w", t / "elsewhere" / "back");
  // a.txt, linked/b.txt; both cycles are cut where they would re-enter w.
  EXPECT_EQ(files::CountFilesRecursive(t / "w"), 2u);
  EXPECT_EQ(files::CountFilesRecursive(t / "missing"), 0u);
}

}  // namespace
}  // namespace orva::testing
