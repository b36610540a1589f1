// The home folder behind the system skill roots.
#include "skills/skill_roots.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// USERPROFILE wins over HOME, but an empty value is passed over like a missing one; when both are
// empty or missing, the answer is an error.
TEST(HomeFolder, UserProfileThenHomeEmptyCountsAsUnset) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string answer;  // "ERR ..." for a failure
  } cases[] = {
      {{{"USERPROFILE", "/u"}, {"HOME", "/h"}}, "/u"},
      {{{"HOME", "/h"}}, "/h"},
      {{{"USERPROFILE", ""}, {"HOME", "/h"}}, "/h"},
      {{{"USERPROFILE", ""}, {"HOME", ""}}, "ERR 无法定位系统用户目录"},
      {{}, "ERR 无法定位系统用户目录"},
  };
  for (const Case& c : cases) {
    // The lookup reads the row's map instead of the real environment and returns null for a
    // missing name, as getenv does.
    auto home = orva::skills::HomeFolder([&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    });
    EXPECT_EQ(home.ok() ? *home : "ERR " + home.error(), c.answer) << c.env.size();
  }
}

}  // namespace
