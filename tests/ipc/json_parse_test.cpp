/*
 * Checks the parser for JSON that comes from outside: nesting is accepted up to 512 levels and
 * refused beyond that during parsing, with the keys that lead to the deep value reported. Small
 * builders make text of an exact depth, so both sides of the limit are tested. A caller's parse
 * callback has to keep working alongside the limit.
 */
#include "base/json_parse.h"

#include <gtest/gtest.h>

#include <string>

namespace orva {
namespace {

std::string Arrays(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Puts depth objects around a number: Objects(2) gives {"k":{"k":1}}.
std::string Objects(size_t depth) {
  std::string open, close;
  for (size_t i = 0; i < depth; ++i) {
    open += R"({"k":)";
    close += "}";
  }
  return open + "1" + close;
}

// Many arrays side by side at depth two: Flat(3) gives [0,[0],[0]]. A depth counter that failed to
// go down at a closing bracket would refuse this.
std::string Flat(size_t count) {
  std::string out = "[0";
  for (size_t i = 1; i < count; ++i) out += ",[0]";
  return out + "]";
}

TEST(JsonParseTest, DepthIsLimitedWhileParsing) {
  struct Case {
    std::string name;
    std::string text;
    JsonFault fault;
  };
  const Case cases[] = {
      {"512 arrays", Arrays(512), JsonFault::kNone},
      {"513 arrays", Arrays(513), JsonFault::kTooDeep},
      {"512 objects", Objects(512), JsonFault::kNone},
      {"513 objects", Objects(513), JsonFault::kTooDeep},
      // Refused before the parser sees that the text never closes.
      {"a million open brackets", std::string(1000000, '['), JsonFault::kTooDeep},
      {"wide, not deep", Flat(100000), JsonFault::kNone},
      {"broken", "{\"a\":", JsonFault::kInvalid},
      {"trailing text", "{} x", JsonFault::kInvalid},
  };
  for (const auto& c : cases) {
    auto parsed = ParseOutsideJson(c.text);
    EXPECT_EQ(parsed.fault, c.fault) << c.name;
    EXPECT_EQ(parsed.ok(), c.fault == JsonFault::kNone) << c.name;
    if (c.fault == JsonFault::kTooDeep) {
      EXPECT_EQ(parsed.error, kTooDeepDetail) << c.name;
    }
    if (c.fault == JsonFault::kInvalid) {
      EXPECT_TRUE(parsed.value.is_discarded()) << c.name;
    }
  }
}

TEST(JsonParseTest, NamesTheKeysAboveTheDeepValue) {
  // The two objects use up two levels before the 600 arrays start, so the limit is reached inside
  // "deep". The keys are listed from the outermost inwards.
  auto parsed = ParseOutsideJson(R"({"id":7,"cmd":"x","args":{"flat":1,"deep":)" + Arrays(600) + "}}");
  ASSERT_EQ(parsed.fault, JsonFault::kTooDeep);
  EXPECT_EQ(parsed.keys[0], "args");
  EXPECT_EQ(parsed.keys[1], "deep");
  // What came before the deep value is kept for the answer's context.
  EXPECT_EQ(parsed.value["id"], 7);
  EXPECT_EQ(parsed.value["cmd"], "x");

  auto top = ParseOutsideJson(Arrays(600));
  ASSERT_EQ(top.fault, JsonFault::kTooDeep);
  // No object surrounds these arrays, so there is no key to report.
  EXPECT_EQ(top.keys[0], "");
}

TEST(JsonParseTest, CallbacksStillSeeEveryEvent) {
  int keys = 0;
  // Returning true keeps the parsed value. The keys a, b and c make three key events, nested ones
  // included.
  auto parsed = ParseOutsideJson<nlohmann::json>(R"({"a":1,"b":{"c":2}})", [&](int, auto event, auto&) {
    if (event == nlohmann::json::parse_event_t::key) ++keys;
    return true;
  });
  ASSERT_TRUE(parsed.ok()) << parsed.error;
  EXPECT_EQ(keys, 3);
  EXPECT_EQ(parsed.value["b"]["c"], 2);
  // Passing a callback does not switch the depth limit off.
  EXPECT_EQ(ParseOutsideJson<nlohmann::json>(Arrays(513), [](int, auto, auto&) { return true; }).fault,
            JsonFault::kTooDeep);
}

}  // namespace
}  // namespace orva
