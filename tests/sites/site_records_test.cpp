/*
 * Pins the JSON text of the record writers by comparing whole strings, so field order and the
 * presence of empty fields count as much as the values.
 */
#include "sites/site_records.h"

#include <gtest/gtest.h>

#include "support/json_text.h"

namespace orva::sites {
namespace {

using orva::testing::JsonText;

TEST(SiteRecordsTest, WritersKeepDeclaredOrder) {
  EXPECT_EQ(JsonText(ToJson(ApiSiteInstallResult{"s", "/p/s.ts", true})),
            R"({"id":"s","path":"/p/s.ts","updated":true})");
}

// "zeta" is added first and still written second, because the byte for "A" is below the one for
// "z".
TEST(SiteRecordsTest, CatalogueSitesAreWrittenInAscendingByteOrder) {
  OnlineSiteCatalog cat;
  cat.updatedAt = "t";
  cat.sites["zeta"] = OnlineSiteEntry{"1", "u", "h", "sig", "", ""};
  cat.sites["Alpha"] = OnlineSiteEntry{"2", "u2", "h2", "sig2", "n", "p"};
  EXPECT_EQ(JsonText(ToJson(cat)),
            R"({"updatedAt":"t","sites":{"Alpha":{"version":"2","url":"u2","sha256":"h2","signature":"sig2","notes":"n","publishedAt":"p"},)"
            R"("zeta":{"version":"1","url":"u","sha256":"h","signature":"sig","notes":"","publishedAt":""}},"rejected":[]})");
  // An empty site map is still written as an object.
  OnlineSiteCatalog none;
  none.rejected = {"a: bad", "b: bad"};
  EXPECT_EQ(JsonText(ToJson(none)), R"({"updatedAt":"","sites":{},"rejected":["a: bad","b: bad"]})");
}

}  // namespace
}  // namespace orva::sites
