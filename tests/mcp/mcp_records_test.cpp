/*
 * Feeds the server configuration reader objects, arrays and wrong types, and compares either the
 * record written back as JSON or the error text.
 */
#include "mcp/mcp_records.h"

#include <gtest/gtest.h>

namespace orva::mcp {
namespace {

TEST(McpRecordsTest, ServerCfgReader) {
  struct Case {
    const char* json;
    const char* want;  // written record or error
  };
  // The array form is read by position as command, args, env. A null or absent later entry becomes
  // empty, and an unknown object key such as `other` is missing from the written record.
  const Case cases[] = {
      {R"({"command":"npx","args":["-y","srv"],"env":{"K":"v"},"other":1})",
       R"({"command":"npx","args":["-y","srv"],"env":{"K":"v"}})"},
      {R"(["npx",["a"]])", R"({"command":"npx","args":["a"],"env":{}})"},
      {R"(["npx",null,{"A":"1"}])", R"({"command":"npx","args":[],"env":{"A":"1"}})"},
      {R"({"command":1})", "invalid type: integer `1`, expected a string"},
      {R"([])", "invalid length 0, expected struct McpServerCfg with 3 elements"},
      {R"("npx")", "invalid type: string \"npx\", expected struct McpServerCfg"},
  };
  for (const auto& c : cases) {
    auto r = ReadMcpServerCfg(Json::parse(c.json));
    EXPECT_EQ(r.ok() ? ToJson(r.value()).dump() : r.error(), c.want) << c.json;
  }
}

}  // namespace
}  // namespace orva::mcp
