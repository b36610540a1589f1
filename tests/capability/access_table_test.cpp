/*
 * Pins down which plugin commands the page may call and how a refusal is worded. One test takes
 * the whole key list and checks its size, uniqueness and split by plugin, so a key added, dropped
 * or moved shows up. The other sends single calls through CheckAccess, which weighs the key, the
 * window name and whether the page is local.
 */
#include "capability/access_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace orva::capability {
namespace {

TEST(AccessTable, HoldsTheGrantedKeysPlusThePlatformAndAssetFolderCommands) {
  const auto& keys = AllowedCommandKeys();
  std::set<std::string_view> unique(keys.begin(), keys.end());
  // The set drops repeats, so equal sizes mean that no key is listed twice.
  EXPECT_EQ(unique.size(), keys.size());
  // The 113 granted keys, the platform and service-address queries, the
  // two asset commands and the page's clipboard-read permit.
  EXPECT_EQ(keys.size(), 118u);
  std::map<std::string, int> per_part;
  for (auto key : keys) {
    // Fatal on purpose, since the next line cuts the plugin name at a fixed offset and needs this
    // prefix.
    ASSERT_EQ(key.rfind("plugin:", 0), 0u) << key;
    // "plugin:" is 7 characters long. In "plugin:window|close" the bar is at index 13, so 13 - 7 =
    // 6 characters are taken, giving "window".
    per_part[std::string(key.substr(7, key.find('|') - 7))]++;
  }
  // The counts add up to 118, as above. Comparing the whole map also catches a key that moves from
  // one plugin to another while the total stays the same. A new grant therefore means changing
  // both the total and its row here.
  EXPECT_EQ(per_part, (std::map<std::string, int>{{"app", 10},
                                                  {"asset", 2},
                                                  {"clipboard-manager", 2},
                                                  {"dialog", 2},
                                                  {"event", 4},
                                                  {"http", 5},
                                                  {"image", 5},
                                                  {"menu", 22},
                                                  {"path", 8},
                                                  {"paste", 1},
                                                  {"process", 2},
                                                  {"resources", 1},
                                                  {"tray", 12},
                                                  {"updater", 4},
                                                  {"webview", 4},
                                                  {"window", 34}}));
}

TEST(AccessTable, DecidesEachCallByKeyWindowAndOrigin) {
  // Two refusals are told apart: a known command without a grant is "not allowed by ACL", while a
  // key that names no command is "not found". A granted key such as plugin:window|close is still
  // refused for another window or a page that is not local. Keys are case-sensitive, so
  // plugin:Window|close is unknown.
  struct Case {
    const char* key;
    const char* window;
    bool local;
    const char* error;  // "" when allowed
  } cases[] = {
      {"plugin:window|close", "main", true, ""},
      {"plugin:window|start_dragging", "main", true, ""},
      {"plugin:window|internal_toggle_maximize", "main", true, ""},
      {"plugin:dialog|open", "main", true, ""},
      {"plugin:dialog|save", "main", true, ""},
      {"plugin:clipboard-manager|read_text", "main", true, ""},
      {"plugin:http|fetch_read_body", "main", true, ""},
      {"plugin:app|platform", "main", true, ""},
      {"plugin:window|set_size", "main", true, "Command plugin:window|set_size not allowed by ACL"},
      {"plugin:window|set_position", "main", true, "Command plugin:window|set_position not allowed by ACL"},
      {"plugin:window|set_fullscreen", "main", true, "Command plugin:window|set_fullscreen not allowed by ACL"},
      {"plugin:window|create", "main", true, "Command plugin:window|create not allowed by ACL"},
      {"plugin:webview|create_webview", "main", true, "Command plugin:webview|create_webview not allowed by ACL"},
      {"plugin:dialog|message", "main", true, "Command plugin:dialog|message not allowed by ACL"},
      {"plugin:dialog|ask", "main", true, "Command plugin:dialog|ask not allowed by ACL"},
      {"plugin:clipboard-manager|read_image", "main", true,
       "Command plugin:clipboard-manager|read_image not allowed by ACL"},
      {"plugin:clipboard-manager|clear", "main", true, "Command plugin:clipboard-manager|clear not allowed by ACL"},
      {"plugin:log|log", "main", true, "Command plugin:log|log not allowed by ACL"},
      // Another window, or a page that is not the program's own.
      {"plugin:window|close", "other", true, "Command plugin:window|close not allowed by ACL"},
      {"plugin:window|close", "main", false, "Command plugin:window|close not allowed by ACL"},
      // Keys that name no command at all.
      {"plugin:window|fly", "main", true, "Command plugin:window|fly not found"},
      {"plugin:shell|open", "main", true, "Command plugin:shell|open not found"},
      {"plugin:window", "main", true, "Command plugin:window not found"},
      {"fs_read_text", "main", true, "Command fs_read_text not found"},
      {"plugin:Window|close", "main", true, "Command plugin:Window|close not found"},
  };
  for (const Case& c : cases) {
    Status s = CheckAccess(c.key, c.window, c.local);
    if (*c.error == '\0') {
      EXPECT_TRUE(s.ok()) << c.key << ": " << (s.ok() ? "" : s.error());
    } else {
      // Stops here on an unexpected success, because the next line reads the error of a failed
      // status.
      ASSERT_FALSE(s.ok()) << c.key;
      EXPECT_EQ(s.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace orva::capability
