/*
 * Compares the JSON text of the CLI result and event records, so key order and escaping are
 * checked too.
 */
#include "cli/cli_records.h"

#include <gtest/gtest.h>

#include "support/json_text.h"

namespace orva::cli {
namespace {

using orva::testing::JsonText;

TEST(CliRecordsTest, WritersKeepDeclaredOrder) {
  EXPECT_EQ(JsonText(ToJson(TerminalRunResult{})), R"({"code":0,"stdout":"","stderr":""})");
  CliRunResult cli;
  // As a signed 32-bit value this is 3221225477 - 4294967296 = -1073741819, the number the JSON
  // must show.
  cli.code = static_cast<int32_t>(0xC0000005u);
  cli.exe = "/bin/x";
  EXPECT_EQ(JsonText(ToJson(cli)),
            R"({"code":-1073741819,"stdout":"","stderr":"","exe":"/bin/x","args":[]})");
  EXPECT_EQ(JsonText(ToJson(CliLogPayload{"r1", "a\tb\"c\x01"})),
            R"({"id":"r1","line":"a\tb\"c\u0001"})");
  EXPECT_EQ(JsonText(ToJson(CliDonePayload{"r1", -1})), R"({"id":"r1","code":-1})");
}

}  // namespace
}  // namespace orva::cli
