/*
 * Checks the two version comparisons, VersionAtLeast and VersionNewer, against a table of pairs
 * with a written-down order, then against texts compared with themselves. Each pair is asked in
 * both directions, so both functions must agree with that order and with each other.
 */
#include "packs/version.h"

#include <gtest/gtest.h>

#include <string>

namespace orva::packs {
namespace {

// Expected order of a against b: 1 newer, 0 equal, -1 older.
struct Case {
  const char* a;
  const char* b;
  int order;
};

// Pieces that are missing or not plain digits count 0: V1.2.3 ranks as 0.2.3, and 1.0.0-rc.1 beats
// 1.0.0 by its fifth piece, 1 against 0. 18446744073709551616, one above the largest 64-bit value,
// also counts 0.
TEST(VersionTest, OrdersByFirstDifferingPiece) {
  const Case cases[] = {
      {"1.2", "1.2.0", 0},
      {"1.10", "1.9", 1},
      {"01.02", "1.2", 0},
      {"1.0.0-beta", "1.0.0", 0},
      {"1.0.0-rc.1", "1.0.0", 1},
      {"1.0.0+5", "1.0.0", 1},
      {"V1.2.3", "0.2.3", 0},
      {"1.0.0", "V1.2.3", 1},
      {"1..2", "1.0.2", 0},
      {"", "0", 0},
      {"", "0.0.0", 0},
      {" 2", "0", 0},
      {"1.a2", "1.0", 0},
      {"1.\xd9\xa3", "1.0", 0},  // a non-ASCII digit counts 0
      {"-1", "0.1", 0},          // a leading separator gives an empty first piece
      {"1.", "1", 0},
      {"18446744073709551615", "18446744073709551614", 1},
      {"18446744073709551616", "0", 0},
      {"18446744073709551615", "1.9", 1},
      {"1.3.0", "1.2.9", 1},
      {"2", "10", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("a=\"") + c.a + "\" b=\"" + c.b + "\"");
    EXPECT_EQ(VersionAtLeast(c.a, c.b), c.order >= 0);
    EXPECT_EQ(VersionAtLeast(c.b, c.a), c.order <= 0);
    EXPECT_EQ(VersionNewer(c.a, c.b), c.order > 0);
    EXPECT_EQ(VersionNewer(c.b, c.a), c.order < 0);
  }
}

TEST(VersionTest, EveryTextEqualsItself) {
  for (const char* x : {"", "1", "1.2.3", "a.b", "...", "1-2+3", "99999999999999999999"}) {
    SCOPED_TRACE(x);
    EXPECT_TRUE(VersionAtLeast(x, x));
    EXPECT_FALSE(VersionNewer(x, x));
  }
}

}  // namespace
}  // namespace orva::packs
