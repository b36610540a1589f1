/*
 * Checks the exact JSON text of the skill records, so a changed key order fails the test even when
 * the parsed values stay equal.
 */
#include "skills/skill_records.h"

#include <gtest/gtest.h>

#include "support/json_text.h"

namespace orva::skills {
namespace {

using orva::testing::JsonText;

TEST(SkillRecordsTest, WritersKeepDeclaredOrder) {
  EXPECT_EQ(JsonText(ToJson(SkillRoot{"/s", "app", true, true})),
            R"({"path":"/s","source":"app","writable":true,"available":true})");
  EXPECT_EQ(JsonText(ToJson(SkillImportPreview{"技能", false})),
            R"({"name":"技能","replacesExisting":false})");
}

}  // namespace
}  // namespace orva::skills
