/*
 * Checks the command table as data, row by row, without running a handler: the count, the names,
 * the async rows' failure texts and the argument declarations. A new command has to be counted
 * here too.
 */
#include "app/command_table.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

namespace orva::app {
namespace {

using ipc::Mode;

TEST(CommandTableTest, NinetySixCommandsAsTheContractLists) {
  const auto& table = CommandTable();
  ASSERT_EQ(table.size(), 96u);
  // The second set catches names that differ only in letter case.
  std::set<std::string> names, lower;
  size_t async = 0;
  for (const auto& row : table) {
    std::string n = row.name;
    EXPECT_GE(n.size(), 8u) << n;
    EXPECT_LE(n.size(), 29u) << n;
    names.insert(n);
    std::string l;
    for (char ch : n) l.push_back(static_cast<char>(std::tolower(ch)));
    lower.insert(l);
    if (row.mode == Mode::kAsync) {
      ++async;
      std::string failure = row.task_failure;
      EXPECT_GE(failure.size(), 9u) << n;
      // The ending is three characters of three UTF-8 bytes each, hence 9.
      EXPECT_EQ(failure.substr(failure.size() - 9), "异常：") << n;
    }
  }
  EXPECT_EQ(names.size(), 96u);
  EXPECT_EQ(lower.size(), 96u);
  EXPECT_EQ(async, 32u);
}

TEST(CommandTableTest, EveryRowDeclaresEachKeyOnceWithAHandler) {
  for (const auto& row : CommandTable()) {
    EXPECT_NE(row.handler, nullptr) << row.name;
    std::set<std::string> keys;
    for (const auto& decl : row.args) {
      EXPECT_FALSE(std::string(decl.key).empty()) << row.name;
      EXPECT_TRUE(keys.insert(decl.key).second) << row.name << " declares " << decl.key << " twice";
      // A record description is present exactly when the kind is a record.
      EXPECT_EQ(decl.kind == ipc::ArgKind::kRecord, decl.record != nullptr) << row.name << " " << decl.key;
    }
  }
}

}  // namespace
}  // namespace orva::app
