#include "ipc/records.h"

#include <gtest/gtest.h>

#include "ipc/reply.h"

namespace orva {
namespace {

std::string Text(const Json& j) {
  std::string error;
  std::string s = WriteJson(j, &error);
  EXPECT_EQ(error, "");
  return s;
}

TEST(RecordsTest, WritersKeepDeclaredOrderAndNulls) {
  EXPECT_EQ(Text(ToJson(TerminalRunResult{})), R"({"code":0,"stdout":"","stderr":""})");
  CliRunResult cli;
  cli.code = static_cast<int32_t>(0xC0000005u);
  cli.exe = "/bin/x";
  EXPECT_EQ(Text(ToJson(cli)),
            R"({"code":-1073741819,"stdout":"","stderr":"","exe":"/bin/x","args":[]})");
  EXPECT_EQ(Text(ToJson(CliLogPayload{"r1", "a\tb\"c\x01"})),
            R"({"id":"r1","line":"a\tb\"c\u0001"})");
  EXPECT_EQ(Text(ToJson(CliDonePayload{"r1", -1})), R"({"id":"r1","code":-1})");
  EXPECT_EQ(Text(ToJson(SkillRoot{"/s", "app", true, true})),
            R"({"path":"/s","source":"app","writable":true,"available":true})");
  EXPECT_EQ(Text(ToJson(SkillImportPreview{"技能", false})),
            R"({"name":"技能","replacesExisting":false})");
  TextWindow end{"", "a.md", 10, std::nullopt, 10};
  EXPECT_EQ(Text(ToJson(end)),
            R"({"content":"","path":"a.md","offset":10,"nextOffset":null,"truncated":false,"totalChars":10})");
  TextWindow mid{"ab", "a.md", 0, 2, 10};
  EXPECT_EQ(Text(ToJson(mid)),
            R"({"content":"ab","path":"a.md","offset":0,"nextOffset":2,"truncated":true,"totalChars":10})");
  EXPECT_EQ(Text(ToJson(ApiSiteInstallResult{"s", "/p/s.ts", true})),
            R"({"id":"s","path":"/p/s.ts","updated":true})");
}

TEST(RecordsTest, MapsAreWrittenInAscendingByteOrder) {
  OnlineSiteCatalog cat;
  cat.updatedAt = "t";
  cat.sites["zeta"] = OnlineSiteEntry{"1", "u", "h", "sig", "", ""};
  cat.sites["Alpha"] = OnlineSiteEntry{"2", "u2", "h2", "sig2", "n", "p"};
  EXPECT_EQ(Text(ToJson(cat)),
            R"({"updatedAt":"t","sites":{"Alpha":{"version":"2","url":"u2","sha256":"h2","signature":"sig2","notes":"n","publishedAt":"p"},)"
            R"("zeta":{"version":"1","url":"u","sha256":"h","signature":"sig","notes":"","publishedAt":""}},"rejected":[]})");
  OnlineSiteCatalog none;
  none.rejected = {"a: bad", "b: bad"};
  EXPECT_EQ(Text(ToJson(none)), R"({"updatedAt":"","sites":{},"rejected":["a: bad","b: bad"]})");
  std::map<std::string, std::string> secrets{{"b", "2"}, {"a", "1"}, {"B", "3"}};
  EXPECT_EQ(Text(ToJson(secrets)), R"({"B":"3","a":"1","b":"2"})");
}

TEST(RecordsTest, InvalidUtf8IsAnsweredWithTheWritersError) {
  auto enc = ipc::Reply::Value(Json("\xff")).Encode();
  EXPECT_FALSE(enc.ok);
  EXPECT_NE(enc.text.find("UTF-8"), std::string::npos) << enc.text;
}

TEST(RecordsTest, McpServerCfgReader) {
  struct Case {
    const char* json;
    const char* want;  // written record or error
  };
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
}  // namespace orva
