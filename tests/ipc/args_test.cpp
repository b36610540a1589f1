/*
 * Checks how a command's JSON payload is turned into typed arguments and how a refusal is worded.
 * A command lists its arguments as ArgDecl rows; ReadArgs goes through them in that order and
 * gives either an Args object with typed getters or the text for the first argument that fails.
 * The helpers Read and ErrorOf wrap this with a fixed command name, so each test needs just
 * declarations and JSON. Channel arguments also depend on an event sink, which stands for the
 * calling page.
 */
#include "ipc/args.h"

#include <gtest/gtest.h>

#include "ipc/arg_key.h"

#include "mcp/mcp_records.h"
#include "packs/pack_records.h"

namespace orva::ipc {
namespace {

using namespace keys;  // NOLINT(google-build-using-namespace): the declarations read like rows

// The JSON must be well formed, because parsing happens here and not in the code under test.
// Leaving out the sink means there is no page to deliver events to.
Result<Args> Read(const std::vector<ArgDecl>& decls, const char* json,
                  std::shared_ptr<EventSink> sink = nullptr) {
  Payload p;
  p.object = Json::parse(json);
  return ReadArgs("cmd_name", decls, p, sink);
}

// An accepted payload gives "<ok>", so a case that wrongly passes shows up as a text mismatch.
std::string ErrorOf(const std::vector<ArgDecl>& decls, const char* json) {
  auto r = Read(decls, json);
  return r.ok() ? "<ok>" : r.error();
}

TEST(ArgsTest, RefusedValuesNameKeyCommandAndDetail) {
  struct Case {
    ArgDecl decl;
    const char* json;
    const char* want;
  };
  // "Invalid type" means the wrong kind of value and "invalid value" a number outside the range:
  // 4294967296 is one above the largest u32 and 256 one above the largest u8. A count refuses
  // 1500.0 although it is whole. A null for a required text is a type error, not a missing key.
  // Errors inside a list or map name the argument's key, not the position of the bad element.
  const Case cases[] = {
      {Text("url"), R"({"url":5})",
       "invalid args `url` for command `cmd_name`: invalid type: integer `5`, expected a string"},
      {Text("url"), R"({"url":null})",
       "invalid args `url` for command `cmd_name`: invalid type: null, expected a string"},
      {Text("url"), R"({})",
       "invalid args `url` for command `cmd_name`: command cmd_name missing required key url"},
      {Bool("b"), R"({"b":"true"})",
       "invalid args `b` for command `cmd_name`: invalid type: string \"true\", expected a boolean"},
      {Count("n"), R"({"n":-1})",
       "invalid args `n` for command `cmd_name`: invalid value: integer `-1`, expected u64"},
      {Count("n"), R"({"n":1500.0})",
       "invalid args `n` for command `cmd_name`: invalid type: floating point `1500.0`, expected u64"},
      {OptSmallCount("s"), R"({"s":4294967296})",
       "invalid args `s` for command `cmd_name`: invalid value: integer `4294967296`, expected u32"},
      {ByteList("bytes"), R"({"bytes":[1,256]})",
       "invalid args `bytes` for command `cmd_name`: invalid value: integer `256`, expected u8"},
      {ByteList("bytes"), R"({"bytes":[-1]})",
       "invalid args `bytes` for command `cmd_name`: invalid value: integer `-1`, expected u8"},
      {ByteList("bytes"), R"({"bytes":[1.5]})",
       "invalid args `bytes` for command `cmd_name`: invalid type: floating point `1.5`, expected u8"},
      {TextList("a"), R"({"a":["x",1]})",
       "invalid args `a` for command `cmd_name`: invalid type: integer `1`, expected a string"},
      {Headers("h"), R"({"h":[["a"]]})",
       "invalid args `h` for command `cmd_name`: invalid length 1, expected a tuple of size 2"},
      {StringMap("m"), R"({"m":{"k":true}})",
       "invalid args `m` for command `cmd_name`: invalid type: boolean `true`, expected a string"},
      {AnyJson("args"), R"({})",
       "invalid args `args` for command `cmd_name`: command cmd_name missing required key args"},
      {OptText("p"), R"({"p":3})",
       "invalid args `p` for command `cmd_name`: invalid type: integer `3`, expected a string"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorOf({c.decl}, c.json), c.want) << c.json;
  }
}

// An optional argument may be null, like "b", or left out, like "c", "d" and "body"; both read as
// absent. For AnyJson, null is a real value and is kept, though the key itself must be there. The
// undeclared key "extra" is ignored.
TEST(ArgsTest, AcceptedValuesAndOptionalNullIsAbsent) {
  auto r = Read({Text("a"), OptText("b"), OptBool("c"), OptCount("d"), Number("e"), Headers("h"),
                 OptByteList("body"), AnyJson("j"), StringMap("m")},
                R"({"a":"x","b":null,"e":2,"h":[],"j":null,"m":{"z":"1","a":"2"},"extra":1})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->text("a"), "x");
  EXPECT_FALSE(r->opt_text("b").has_value());
  EXPECT_FALSE(r->opt_flag("c").has_value());
  EXPECT_FALSE(r->opt_count("d").has_value());
  EXPECT_EQ(r->number("e"), 2.0);
  EXPECT_TRUE(r->headers("h").empty());
  EXPECT_FALSE(r->opt_bytes("body").has_value());
  EXPECT_TRUE(r->json("j").is_null());
  // The map is ordered by key, so "a" comes first although "z" is first in the JSON.
  EXPECT_EQ(r->text_map("m").begin()->first, "a");
  // Non-negative numbers held as signed integers (built in C++) are counts.
  Payload built;
  built.object = Json{{"bytes", Json::array({123, 0})}};
  auto b = ReadArgs("cmd_name", {ByteList("bytes")}, built, nullptr);
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_EQ(b->bytes("bytes"), (Bytes{123, 0}));
  // A number of either form is accepted for a number argument.
  auto f = Read({Number("t")}, R"({"t":1.25})");
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->number("t"), 1.25);
}

TEST(ArgsTest, FirstFailingArgumentInDeclaredOrderIsNamed) {
  EXPECT_EQ(ErrorOf({Text("root"), Text("rel")}, "{}"),
            "invalid args `root` for command `cmd_name`: command cmd_name missing required key root");
  // Both arguments are wrong here, "root" missing and "rel" a number, and the one declared first
  // is reported whatever the JSON contains.
  EXPECT_EQ(ErrorOf({Text("root"), Text("rel")}, R"({"rel":1})"),
            "invalid args `root` for command `cmd_name`: command cmd_name missing required key root");
}

// A raw byte payload has no keys to look up, so even an optional argument is refused instead of
// being read as absent.
TEST(ArgsTest, BytesPayloadFailsEveryKeyedArgument) {
  Payload p;
  p.is_bytes = true;
  p.bytes = {1, 2};
  auto r = ReadArgs("fs_x", {OptText("a")}, p, nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "invalid args `a` for command `fs_x`: command fs_x expected a value for key a but the "
            "IPC call used a bytes payload");
  // A command with no arguments accepts any payload.
  EXPECT_TRUE(ReadArgs("fs_x", {}, p, nullptr).ok());
}

TEST(ArgsTest, ChannelsResolveAgainstTheCallingPage) {
  auto sink = std::make_shared<NullEventSink>();
  // The number after the "__CHANNEL__:" prefix becomes the channel id.
  auto ok = Read({ChannelArg("onEvent")}, R"({"onEvent":"__CHANNEL__:42"})", sink);
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->channel("onEvent").id(), 42u);
  // The three refusals are an id that isn't a number, a value that isn't a string, and a prefix
  // with no id after it.
  for (const char* bad : {R"({"onEvent":"__CHANNEL__:x"})", R"({"onEvent":{}})",
                          R"({"onEvent":"__CHANNEL__:"})"}) {
    EXPECT_FALSE(Read({ChannelArg("onEvent")}, bad, sink).ok()) << bad;
  }
  // Without a page to deliver to, no value is a channel.
  EXPECT_FALSE(Read({ChannelArg("onEvent")}, R"({"onEvent":"__CHANNEL__:1"})").ok());
}

TEST(ArgsTest, RecordArguments) {
  // The record's own reader supplies the detail, here the missing field, and ReadArgs puts the
  // usual key and command text in front of it.
  EXPECT_EQ(ErrorOf({Record("server", mcp::ReadMcpServerCfgArg)}, R"({"server":{"args":[]}})"),
            "invalid args `server` for command `cmd_name`: missing field `command`");
  // A record may also come as an array, whose elements fill the fields by position: "node" becomes
  // the command, and args and env take their empty defaults.
  auto arr = Read({Record("server", mcp::ReadMcpServerCfgArg)}, R"({"server":["node"]})");
  ASSERT_TRUE(arr.ok()) << arr.error();
  EXPECT_EQ(arr->json("server").dump(), R"({"command":"node","args":[],"env":{}})");
  auto m = Read({Record("manifest", packs::ReadHotUpdateManifestArg)},
                R"({"manifest":{"id":"QV","version":"1","minAppVersion":"1","url":"u","sha256":"s","x":1}})");
  ASSERT_TRUE(m.ok()) << m.error();
  // json() gives the record as its reader rebuilt it, not the JSON that was sent: the unknown "x"
  // is gone and the absent releasedAt appears as null.
  EXPECT_EQ(m->json("manifest").dump(),
            R"({"id":"QV","version":"1","minAppVersion":"1","url":"u","sha256":"s","releasedAt":null})");
}

}  // namespace
}  // namespace orva::ipc
