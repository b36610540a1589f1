/*
 * Checks the JSON text of a read window, including its key order: an absent next offset is written
 * as null, and truncated is true when a next offset is present.
 */
#include "packs/pack_records.h"

#include <gtest/gtest.h>

#include "support/json_text.h"

namespace orva::packs {
namespace {

using orva::testing::JsonText;

TEST(PackRecordsTest, TextWindowsWriteNullsAndTruncation) {
  TextWindow end{"", "a.md", 10, std::nullopt, 10};
  EXPECT_EQ(JsonText(ToJson(end)),
            R"({"content":"","path":"a.md","offset":10,"nextOffset":null,"truncated":false,"totalChars":10})");
  TextWindow mid{"ab", "a.md", 0, 2, 10};
  EXPECT_EQ(JsonText(ToJson(mid)),
            R"({"content":"ab","path":"a.md","offset":0,"nextOffset":2,"truncated":true,"totalChars":10})");
}

}  // namespace
}  // namespace orva::packs
