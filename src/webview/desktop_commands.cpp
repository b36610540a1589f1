/*
 * Carries out the page's window, web view, clipboard and file dialog commands with GTK and WebKit.
 * Each handler returns false, without answering, for a command it does not know; once it returns
 * true, the answer has been given or will come from a callback. Window and web view commands
 * answer before they return, while clipboard reads and real file dialogs keep a heap request that
 * their callback frees. Sizes and positions are reported in device pixels, which is GTK's logical
 * value times the scale factor.
 */
#include "webview/desktop_commands.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <set>
#include <string>

#include "capability/access_table.h"
#include "webview/app.h"

namespace orva::webview {
namespace {

using capability::Respond;

constexpr const char kWindowGone[] = "window not found";

// A widget that sits in no window is its own toplevel, hence the type check. Callers must expect
// null when the window or its view is gone.
GtkWindow* MainToplevel(App& app) {
  Window* w = app.GetWindow(capability::kMainWindow);
  if (!w || !w->view()) return nullptr;
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(w->view()));
  return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

Json Size(int w, int h) { return Json{{"width", w}, {"height", h}}; }
Json Position(int x, int y) { return Json{{"x", x}, {"y", y}}; }

// Gives JSON null for a missing monitor. GDK reports logical pixels, so a 1280x720 geometry at
// scale 2 is answered as 2560x1440; the work area is scaled in the same way.
Json MonitorJson(GdkMonitor* m) {
  if (!m) return Json();
  int scale = gdk_monitor_get_scale_factor(m);
  GdkRectangle geo, work;
  gdk_monitor_get_geometry(m, &geo);
  gdk_monitor_get_workarea(m, &work);
  const char* model = gdk_monitor_get_model(m);
  return Json{{"name", model ? Json(model) : Json()},
              {"size", Size(geo.width * scale, geo.height * scale)},
              {"position", Position(geo.x * scale, geo.y * scale)},
              {"workArea",
               {{"position", Position(work.x * scale, work.y * scale)},
                {"size", Size(work.width * scale, work.height * scale)}}},
              {"scaleFactor", scale}};
}

// A window that is not realized has no GdkWindow; its state reads as 0, so the flag queries answer
// false.
GdkWindowState State(GtkWindow* w) {
  GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w));
  return g ? gdk_window_get_state(g) : static_cast<GdkWindowState>(0);
}

// The position is in logical root coordinates. On failure x and y are left untouched, so callers
// must look at the result first.
bool PointerPosition(int* x, int* y) {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return false;
  gdk_device_get_position(pointer, nullptr, x, y);
  return true;
}

}  // namespace

bool HandleWindowCommand(App& app, std::string_view cmd, const Json& args, const Respond& respond) {
  static const std::set<std::string_view> known = {
      "close", "destroy", "minimize", "toggle_maximize", "internal_toggle_maximize", "set_decorations",
      "start_dragging", "is_maximized", "is_minimized", "is_fullscreen", "is_focused", "is_decorated",
      "is_resizable", "is_visible", "is_maximizable", "is_minimizable", "is_closable", "is_enabled",
      "is_always_on_top", "scale_factor", "inner_size", "outer_size", "inner_position", "outer_position",
      "title", "theme", "current_monitor", "primary_monitor", "available_monitors", "monitor_from_point",
      "cursor_position", "get_all_windows"};
  // This set and the chain of branches below must be kept in step: a name listed here without a
  // branch would return true and leave the page waiting for an answer.
  if (!known.contains(cmd)) return false;
  if (cmd == "get_all_windows") {
    // This comes before the window lookup, so a missing window gives an empty list and not an
    // error.
    respond(ipc::Reply::Value(MainToplevel(app) ? Json::array({capability::kMainWindow}) : Json::array()));
    return true;
  }
  // The label is optional and defaults to the main window; any other label is answered as a
  // missing window.
  if (args.contains("label") && args["label"] != capability::kMainWindow) {
    respond(ipc::Reply::Error(kWindowGone));
    return true;
  }
  GtkWindow* w = MainToplevel(app);
  if (!w) {
    respond(ipc::Reply::Error(kWindowGone));
    return true;
  }
  GtkWidget* widget = GTK_WIDGET(w);
  int scale = gtk_widget_get_scale_factor(widget);
  GdkWindowState state = State(w);
  // The lambda holds `respond` by reference, so it must only be used before this function returns.
  auto value = [&](Json v) { respond(ipc::Reply::Value(std::move(v))); };

  if (cmd == "close") {
    // As the title bar's close button: the close request goes to the page.
    gtk_window_close(w);
    respond(ipc::Reply::Null());
  } else if (cmd == "destroy") {
    // The answer goes out first because destroying the window takes away the page that waits for
    // it.
    respond(ipc::Reply::Null());
    app.GetWindow(capability::kMainWindow)->Destroy();
  } else if (cmd == "minimize") {
    gtk_window_iconify(w);
    respond(ipc::Reply::Null());
  } else if (cmd == "toggle_maximize" || cmd == "internal_toggle_maximize") {
    // Only the internal variant respects a fixed size: it answers null and changes nothing. The
    // plain command toggles even then.
    if (cmd == "internal_toggle_maximize" && !gtk_window_get_resizable(w)) {
      respond(ipc::Reply::Null());
    } else {
      if (gtk_window_is_maximized(w)) {
        gtk_window_unmaximize(w);
      } else {
        gtk_window_maximize(w);
      }
      respond(ipc::Reply::Null());
    }
  } else if (cmd == "set_decorations") {
    // The type is checked up front because get<bool> throws on a value that is not a boolean.
    if (!args.contains("value") || !args["value"].is_boolean()) {
      respond(ipc::Reply::Error("invalid args `value` for command `set_decorations`"));
      return true;
    }
    gtk_window_set_decorated(w, args["value"].get<bool>());
    respond(ipc::Reply::Null());
  } else if (cmd == "start_dragging") {
    int x = 0, y = 0;
    if (!PointerPosition(&x, &y)) {
      respond(ipc::Reply::Error("no pointer to drag with"));
      return true;
    }
    // Button 1 is the primary mouse button. GTK expects root coordinates here, which is what
    // PointerPosition gives.
    gtk_window_begin_move_drag(w, 1, x, y, GDK_CURRENT_TIME);
    respond(ipc::Reply::Null());
  } else if (cmd == "is_maximized") {
    value(static_cast<bool>(gtk_window_is_maximized(w)));
  } else if (cmd == "is_minimized") {
    value((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
  } else if (cmd == "is_fullscreen") {
    value((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  } else if (cmd == "is_focused") {
    value(static_cast<bool>(gtk_window_is_active(w)));
  } else if (cmd == "is_decorated") {
    value(static_cast<bool>(gtk_window_get_decorated(w)));
  } else if (cmd == "is_resizable" || cmd == "is_maximizable") {
    // GTK keeps no separate flag for maximizing, so both queries read the resizable flag.
    value(static_cast<bool>(gtk_window_get_resizable(w)));
  } else if (cmd == "is_visible") {
    value(static_cast<bool>(gtk_widget_get_visible(widget)));
  } else if (cmd == "is_minimizable" || cmd == "is_closable") {
    value(true);
  } else if (cmd == "is_enabled") {
    value(static_cast<bool>(gtk_widget_get_sensitive(widget)));
  } else if (cmd == "is_always_on_top") {
    value((state & GDK_WINDOW_STATE_ABOVE) != 0);
  } else if (cmd == "scale_factor") {
    value(scale);
  } else if (cmd == "inner_size") {
    // The child is measured because the toplevel's own allocation can include a title bar and
    // shadows drawn by GTK. An empty window falls back to the toplevel.
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(w));
    GtkAllocation a{};
    gtk_widget_get_allocation(child ? child : widget, &a);
    value(Size(a.width * scale, a.height * scale));
  } else if (cmd == "outer_size" || cmd == "outer_position") {
    // The frame extents include the window manager's borders. Without a GdkWindow the rectangle
    // stays zero, and so does the answer.
    GdkRectangle r{};
    if (GdkWindow* g = gtk_widget_get_window(widget)) gdk_window_get_frame_extents(g, &r);
    value(cmd == "outer_size" ? Size(r.width * scale, r.height * scale) : Position(r.x * scale, r.y * scale));
  } else if (cmd == "inner_position") {
    int x = 0, y = 0;
    // The origin is where the GdkWindow's own area starts on the screen, without the window
    // manager's frame.
    if (GdkWindow* g = gtk_widget_get_window(widget)) gdk_window_get_origin(g, &x, &y);
    value(Position(x * scale, y * scale));
  } else if (cmd == "title") {
    const char* t = gtk_window_get_title(w);
    value(t ? t : "");
  } else if (cmd == "theme") {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    value(dark ? "dark" : "light");
  } else if (cmd == "current_monitor") {
    GdkWindow* g = gtk_widget_get_window(widget);
    value(g ? MonitorJson(gdk_display_get_monitor_at_window(gdk_display_get_default(), g)) : Json());
  } else if (cmd == "primary_monitor") {
    // A display may have no primary monitor; MonitorJson then answers null.
    value(MonitorJson(gdk_display_get_primary_monitor(gdk_display_get_default())));
  } else if (cmd == "available_monitors") {
    Json list = Json::array();
    GdkDisplay* d = gdk_display_get_default();
    for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) list.push_back(MonitorJson(gdk_display_get_monitor(d, i)));
    value(std::move(list));
  } else if (cmd == "monitor_from_point") {
    // The point comes in device pixels and is divided by the window's scale to reach GDK's logical
    // ones: (301, 200) at scale 2 becomes (150, 100), as the cast drops the fraction. A missing
    // coordinate counts as 0.
    double x = args.value("x", 0.0), y = args.value("y", 0.0);
    value(MonitorJson(gdk_display_get_monitor_at_point(gdk_display_get_default(), static_cast<int>(x / scale),
                                                       static_cast<int>(y / scale))));
  } else if (cmd == "cursor_position") {
    int x = 0, y = 0;
    if (!PointerPosition(&x, &y)) {
      respond(ipc::Reply::Error("no pointer"));
      return true;
    }
    value(Position(x * scale, y * scale));
  }
  return true;
}

bool HandleWebviewCommand(App& app, std::string_view cmd, const Json&, const Respond& respond) {
  // Checking the names first lets the last branch below stand for internal_toggle_devtools; a
  // command added here needs its own branch before it.
  if (cmd != "get_all_webviews" && cmd != "webview_position" && cmd != "webview_size" &&
      cmd != "internal_toggle_devtools") {
    return false;
  }
  Window* window = app.GetWindow(capability::kMainWindow);
  if (cmd == "get_all_webviews") {
    Json list = Json::array();
    if (window) list.push_back({{"windowLabel", capability::kMainWindow}, {"label", capability::kMainWindow}});
    respond(ipc::Reply::Value(std::move(list)));
    return true;
  }
  if (!window || !window->view()) {
    respond(ipc::Reply::Error("webview not found"));
    return true;
  }
  GtkWidget* view = GTK_WIDGET(window->view());
  int scale = gtk_widget_get_scale_factor(view);
  if (cmd == "webview_position") {
    respond(ipc::Reply::Value(Position(0, 0)));
  } else if (cmd == "webview_size") {
    GtkAllocation a{};
    gtk_widget_get_allocation(view, &a);
    respond(ipc::Reply::Value(Size(a.width * scale, a.height * scale)));
  } else {
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(window->view());
    // The inspector has a web view of its own only while it is open, so this tells which way to
    // toggle.
    if (webkit_web_inspector_get_web_view(inspector)) {
      webkit_web_inspector_close(inspector);
    } else {
      webkit_web_inspector_show(inspector);
    }
    respond(ipc::Reply::Null());
  }
  return true;
}

namespace {

// Carries a copy of the responder through the single pointer GTK passes to its callback.
struct TextRequest {
  Respond respond;
};

}  // namespace

bool HandleClipboardCommand(std::string_view cmd, const Json& args, const Respond& respond) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (cmd == "write_text") {
    if (!args.contains("text") || !args["text"].is_string()) {
      respond(ipc::Reply::Error("invalid args `text` for command `write_text`"));
      return true;
    }
    std::string text = args["text"].get<std::string>();
    // GTK copies the text, so the local string may go away. The length is given in bytes.
    gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
    // Keeps the text available after the program ends, where a manager runs.
    gtk_clipboard_set_can_store(clipboard, nullptr, 0);
    respond(ipc::Reply::Null());
    return true;
  }
  if (cmd == "read_text") {
    // The text may arrive after this function has returned, when the caller's `respond` could be
    // gone, so the request keeps its own copy. The callback takes ownership and frees it on both
    // outcomes.
    auto* req = new TextRequest{respond};
    gtk_clipboard_request_text(
        clipboard,
        [](GtkClipboard*, const gchar* text, gpointer data) {
          std::unique_ptr<TextRequest> r(static_cast<TextRequest*>(data));
          if (text) {
            r->respond(ipc::Reply::Value(std::string(text)));
          } else {
            // GTK passes null when the content is missing or cannot be turned into text; the page
            // sees an error and not an empty string.
            r->respond(ipc::Reply::Error("the clipboard holds no text"));
          }
        },
        req);
    return true;
  }
  return false;
}

namespace {

// What an open dialog needs for its answer. `assets` is not owned, so the scope must outlive the
// dialog.
struct DialogRequest {
  Respond respond;
  capability::AssetScope* assets;
  bool multiple = false;
  bool save = false;
  bool directory = false;
};

// Malformed filters and extensions that are not strings are skipped, so one bad entry does not
// spoil the others.
void AddFilters(GtkFileChooser* chooser, const Json& filters) {
  if (!filters.is_array()) return;
  for (const Json& f : filters) {
    if (!f.is_object() || !f.contains("extensions") || !f["extensions"].is_array()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.value("name", std::string()).c_str());
    for (const Json& ext : f["extensions"]) {
      if (!ext.is_string()) continue;
      std::string e = ext.get<std::string>();
      if (e == "*") {
        gtk_file_filter_add_pattern(filter, "*");
        continue;
      }
      // Extensions match in any letter case.
      std::string pattern = "*.";
      for (char c : e) {
        // Each ASCII letter becomes a two-letter class: "tar.gz" gives "*.[tT][aA][rR].[gG][zZ]".
        if (g_ascii_isalpha(c)) {
          pattern += '[';
          pattern += g_ascii_tolower(c);
          pattern += g_ascii_toupper(c);
          pattern += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']') {
          // Pattern signs inside an extension are dropped so that they cannot change what the
          // pattern matches: "m*p" gives "*.[mM][pP]".
          continue;
        } else {
          pattern += c;
        }
      }
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    // The chooser takes over the new filter's floating reference, so nothing is released here.
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// Takes back the request released by HandleDialogCommand, so it must run only once per dialog;
// destroying the dialog at the end sees to that. Cancelling or closing the dialog leaves `answer`
// null, which the page receives as a value and not as an error.
void OnDialogResponse(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<DialogRequest> r(static_cast<DialogRequest*>(data));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  Json answer;
  if (response == GTK_RESPONSE_ACCEPT) {
    // The caller owns both the list and its strings. Each path is copied before g_slist_free_full
    // releases them.
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    Json list = Json::array();
    for (GSList* it = files; it; it = it->next) {
      std::string path = static_cast<char*>(it->data);
      // A picked file may be shown through the asset protocol.
      if (!r->save && !r->directory) r->assets->AllowFile(path);
      list.push_back(path);
    }
    g_slist_free_full(files, g_free);
    // With `multiple` the answer is an array even for one file; otherwise it is a plain string.
    if (r->multiple) {
      answer = std::move(list);
    } else if (!list.empty()) {
      answer = list[0];
    }
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
  r->respond(ipc::Reply::Value(std::move(answer)));
}

}  // namespace

bool HandleDialogCommand(App& app, capability::AssetScope& assets, capability::DialogAnswers* scripted,
                         std::string_view cmd, const Json& args, const Respond& respond) {
  if (cmd != "open" && cmd != "save") return false;
  // Missing or ill-typed options become an empty object, because the value() lookups below throw
  // on anything but an object.
  const Json options = args.contains("options") && args["options"].is_object() ? args["options"] : Json::object();
  auto req = std::make_unique<DialogRequest>();
  req->respond = respond;
  req->assets = &assets;
  req->save = cmd == "save";
  // A save dialog ignores `directory` and `multiple`, so it always answers with a single path or
  // null.
  req->directory = !req->save && options.value("directory", false);
  req->multiple = !req->save && options.value("multiple", false);
  if (scripted) {
    // Scripted answers stand in for the dialog: no window is shown, and the request is freed when
    // this function returns.
    Result<Json> answer = scripted->Next(req->multiple);
    if (!answer.ok()) {
      respond(ipc::Reply::Error(answer.error()));
      return true;
    }
    // Picked files become showable, as with the real dialog.
    if (!req->save && !req->directory) {
      if (answer->is_string()) assets.AllowFile(answer->get<std::string>());
      if (answer->is_array()) {
        for (const Json& p : *answer) assets.AllowFile(p.get<std::string>());
      }
    }
    respond(ipc::Reply::Value(std::move(*answer)));
    return true;
  }
  std::string title = options.value("title", std::string());
  GtkFileChooserAction action = req->save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : req->directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                 : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      title.empty() ? (req->save ? "保存" : "打开") : title.c_str(), MainToplevel(app), action, "取消",
      GTK_RESPONSE_CANCEL, req->save ? "保存" : "打开", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, req->multiple);
  // Only local files have a path, and the answer is made of paths.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (req->save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (options.contains("filters")) AddFilters(chooser, options["filters"]);
  std::string default_path = options.value("defaultPath", std::string());
  if (!default_path.empty()) {
    // An existing folder is opened as it is. When saving, "/home/u/a.txt" opens "/home/u" and
    // suggests "a.txt", while a bare "a.txt" only sets the name, because its folder part "." is
    // not worth opening. When opening, the path is preselected.
    if (g_file_test(default_path.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(chooser, default_path.c_str());
    } else if (req->save) {
      gchar* dir = g_path_get_dirname(default_path.c_str());
      gchar* base = g_path_get_basename(default_path.c_str());
      if (g_path_is_absolute(default_path.c_str())) gtk_file_chooser_set_current_folder(chooser, dir);
      gtk_file_chooser_set_current_name(chooser, base);
      g_free(dir);
      g_free(base);
    } else {
      gtk_file_chooser_set_filename(chooser, default_path.c_str());
    }
  }
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  // Ownership passes to the response handler, which gives the answer later; `req` is empty from
  // here on and must not be used.
  g_signal_connect(dialog, "response", G_CALLBACK(OnDialogResponse), req.release());
  gtk_widget_show(dialog);
  return true;
}

}  // namespace orva::webview
