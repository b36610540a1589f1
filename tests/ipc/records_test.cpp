/*
 * Checks two edge cases of writing JSON: the order of map keys, and text that is not valid UTF-8.
 */
#include "ipc/records.h"

#include <gtest/gtest.h>

#include "ipc/reply.h"
#include "support/json_text.h"

namespace orva {
namespace {

using testing::JsonText;

TEST(RecordsTest, MapsAreWrittenInAscendingByteOrder) {
  std::map<std::string, std::string> secrets{{"b", "2"}, {"a", "1"}, {"B", "3"}};
  // Uppercase B is byte 0x42 and lowercase a is 0x61, so B comes first.
  EXPECT_EQ(JsonText(ToJson(secrets)), R"({"B":"3","a":"1","b":"2"})");
}

TEST(RecordsTest, InvalidUtf8IsAnsweredWithTheWritersError) {
  auto enc = ipc::Reply::Value(Json("\xff")).Encode();
  EXPECT_FALSE(enc.ok);
  EXPECT_NE(enc.text.find("UTF-8"), std::string::npos) << enc.text;
}

}  // namespace
}  // namespace orva
