/*
 * Expands a list of plug-in names and commands into key sets and answers access questions from
 * them. Plugins() holds the list; GetTables() turns it into full keys on first use, and later
 * lookups read that same unchanging result. CheckAccess tests a call against the known keys first
 * and the granted keys second, which decides between the two error texts. A command becomes
 * callable only by standing in an allowed list; a denied entry merely makes it known.
 */
#include "capability/access_table.h"

#include <algorithm>
#include <set>

namespace orva::capability {
namespace {

// One plug-in's row. The views point at the string literals in Plugins(), so they stay valid for
// the whole run.
struct PluginCommands {
  std::string_view plugin;
  std::vector<std::string_view> allowed;
  // Commands the plug-in has that the page is not granted.
  std::vector<std::string_view> denied;
};

// Besides the granted keys: "platform" in the app plug-in (the page asks once
// which path rules the host follows), "framework_version" (the version
// query of our web-view layer), "service_addresses" (the maker's service
// addresses, build settings) and the asset plug-in.
const std::vector<PluginCommands>& Plugins() {
  static const std::vector<PluginCommands> plugins = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
        "supports_multiple_windows", "version", "framework_version", "platform", "service_addresses"},
       {"app_show", "app_hide", "default_window_icon", "set_app_theme", "set_dock_visibility",
        "fetch_data_store_identifiers", "remove_data_store"}},
      {"clipboard-manager",
       {"read_text", "write_text"},
       {"read_image", "write_image", "write_html", "clear"}},
      {"dialog", {"open", "save"}, {"message", "ask", "confirm"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}, {}},
      {"http", {"fetch", "fetch_cancel", "fetch_cancel_body", "fetch_read_body", "fetch_send"}, {}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}, {}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
        "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
        "set_text", "text"},
       {}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
       {}},
      {"process", {"exit", "restart"}, {}},
      {"resources", {"close"}, {}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
        "set_visible"},
       {}},
      {"updater", {"check", "download", "download_and_install", "install"}, {}},
      {"webview",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"},
       {"create_webview", "create_webview_window", "webview_close", "set_webview_size",
        "set_webview_position", "set_webview_focus", "set_webview_zoom", "webview_hide", "webview_show",
        "reparent", "print", "clear_all_browsing_data", "set_webview_background_color"}},
      {"window",
       {"activity_name", "available_monitors", "close", "current_monitor", "cursor_position", "destroy",
        "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top",
        "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable",
        "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible", "minimize",
        "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "scale_factor",
        "scene_identifier", "set_decorations", "start_dragging", "theme", "title", "toggle_maximize"},
       {"create", "center", "hide", "show", "maximize", "unmaximize", "unminimize", "set_size",
        "set_position", "set_min_size", "set_max_size", "set_title", "set_fullscreen", "set_focus",
        "set_always_on_top", "set_always_on_bottom", "set_resizable", "set_maximizable", "set_minimizable",
        "set_closable", "set_enabled", "set_icon", "set_skip_taskbar", "set_cursor_grab",
        "set_cursor_visible", "set_cursor_icon", "set_cursor_position", "set_ignore_cursor_events",
        "set_shadow", "set_effects", "set_content_protected", "set_progress_bar", "set_badge_count",
        "set_overlay_icon", "set_title_bar_style", "set_theme", "set_visible_on_all_workspaces",
        "set_size_constraints", "set_background_color", "start_resize_dragging", "request_user_attention",
        "set_parent", "toggle_fullscreen"}},
      // This program's own: the page adds a works or external root to the
      // folders that the asset protocol serves, and asks for the loopback
      // media server's address of a file.
      {"asset", {"allow_directory", "media_address"}, {}},
      // This program's own: the page lets its next clipboard read (a picture
      // pasted into a shot) through the web view's clipboard interface.
      {"paste", {"allow_read"}, {}},
      // The logging plug-in exists, but nothing of it is granted.
      {"log", {}, {"log"}},
  };
  return plugins;
}

// The lookup form of Plugins(). Granted keys go into both sets, so allowed is a subset of known.
// The transparent std::less<> lets contains() take a string_view without building a string.
struct Tables {
  // Views into the strings held by the nodes of allowed, not copies. Moving a Tables keeps those
  // nodes, but a copied Tables would have views into its source, and erasing from allowed would
  // leave them dangling.
  std::vector<std::string_view> allowed_keys;
  std::set<std::string, std::less<>> allowed;
  std::set<std::string, std::less<>> known;
};

const Tables& GetTables() {
  static const Tables tables = [] {
    Tables t;
    for (const auto& plugin : Plugins()) {
      for (auto cmd : plugin.allowed) {
        std::string key = MakePluginKey(plugin.plugin, cmd);
        t.allowed.insert(key);
        t.known.insert(key);
      }
      // Denied commands enter known alone: plugin:log|log is refused as not allowed, while a
      // command absent from both lists is reported as not found.
      for (auto cmd : plugin.denied) t.known.insert(MakePluginKey(plugin.plugin, cmd));
    }
    // The set iterates in sorted order, so a second walk over the rows is what gives allowed_keys
    // the order of the list.
    for (const auto& plugin : Plugins())
      for (auto cmd : plugin.allowed) {
        // The temporary key serves only for the search; the view must come from the stored
        // element, which outlives this loop. The find cannot fail, since the first pass inserted
        // the same key.
        auto it = t.allowed.find(MakePluginKey(plugin.plugin, cmd));
        t.allowed_keys.push_back(*it);
      }
    return t;
  }();
  return tables;
}

}  // namespace

// Splits by position and checks nothing against the table. plugin:app|name gives app and name; the
// first bar counts, so plugin:a|b|c gives a and b|c. Either part may be empty. Both are views into
// the caller's text, which must outlive the result.
std::optional<PluginKey> ParsePluginKey(std::string_view key) {
  constexpr std::string_view kPrefix = "plugin:";
  if (key.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  key.remove_prefix(kPrefix.size());
  size_t bar = key.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  return PluginKey{key.substr(0, bar), key.substr(bar + 1)};
}

std::string MakePluginKey(std::string_view plugin, std::string_view command) {
  return "plugin:" + std::string(plugin) + "|" + std::string(command);
}

const std::vector<std::string_view>& AllowedCommandKeys() { return GetTables().allowed_keys; }

bool IsKnownCommand(std::string_view key) { return GetTables().known.contains(key); }

std::string NotAllowedText(std::string_view key) {
  return "Command " + std::string(key) + " not allowed by ACL";
}

std::string CommandNotFoundText(std::string_view key) { return "Command " + std::string(key) + " not found"; }

Status CheckAccess(std::string_view key, std::string_view window, bool local_origin) {
  const Tables& t = GetTables();
  // Runs before the caller is looked at, so an unknown key is reported as not found whatever the
  // window and origin.
  if (!t.known.contains(key)) return Err(CommandNotFoundText(key));
  // The three conditions share one text, so the reply does not tell which one failed.
  // plugin:path|join from main with a local origin passes; from another window it is refused
  // although the key is granted.
  if (!local_origin || window != kMainWindow || !t.allowed.contains(key)) return Err(NotAllowedText(key));
  return Ok();
}

}  // namespace orva::capability
