/*
 * Lets the page drive and query the main window through rows of command and handler. Row refuses
 * calls for other labels, finds the GTK window anew at each call and packs it, with its scale and
 * state, into a WindowCall; the handler then answers through Answer, Done or Fail. GTK and GDK
 * work in logical pixels while the page works in device pixels, so sizes and positions are
 * multiplied by the scale on the way out and divided by it on the way in.
 */
#include "webview/plugins/window_plugin.h"

#include "capability/access_table.h"
#include "ipc/arg_key.h"
#include "webview/app.h"

namespace orva::webview {
namespace {

using capability::PluginCall;
using capability::PluginRow;

constexpr const char kWindowGone[] = "window not found";
constexpr auto kDecorated = ipc::keys::Bool("value");

Json Size(int w, int h) { return Json{{"width", w}, {"height", h}}; }
Json Position(int x, int y) { return Json{{"x", x}, {"y", y}}; }

// A null monitor becomes JSON null, which the monitor queries rely on. Lengths are scaled by the
// monitor's own factor, not the window's: a 1920 by 1080 geometry at scale 2 answers 3840 by 2160.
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

// Returns false and leaves `x` and `y` untouched when there is no display, seat or pointer. The
// position is in logical pixels from the root window's corner, so a caller that answers the page
// scales it.
bool PointerPosition(int* x, int* y) {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return false;
  gdk_device_get_position(pointer, nullptr, x, y);
  return true;
}

// One call on the main window, which exists.
struct WindowCall {
  App& app;
  GtkWindow* window;
  GtkWidget* widget;
  int scale;
  // Read before the handler runs; a handler that changes the window does not see the change here.
  GdkWindowState state;
  // Refers to the row lambda's own parameter, so a WindowCall must not be kept after the handler
  // returns.
  PluginCall& call;

  void Answer(Json v) { call.respond(ipc::Reply::Value(std::move(v))); }
  void Done() { call.respond(ipc::Reply::Null()); }
  void Fail(const char* text) { call.respond(ipc::Reply::Error(text)); }
};

using WindowOp = void (*)(WindowCall& w);

// A row that runs `op` on the main window; a call for another window label,
// or made when the window is gone, answers "window not found".
PluginRow Row(App& app, const char* command, std::vector<ipc::ArgDecl> args, WindowOp op) {
  return {command, std::move(args), [&app, op](PluginCall call) {
            const Json& raw = call.raw;
            // A call without a label means the main window; a label that is present must equal it,
            // so a null one is refused.
            if (raw.contains("label") && raw["label"] != capability::kMainWindow) {
              return call.respond(ipc::Reply::Error(kWindowGone));
            }
            GtkWindow* w = MainToplevel(app);
            if (!w) return call.respond(ipc::Reply::Error(kWindowGone));
            GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w));
            // A window not yet realized has no GdkWindow; its state then counts as 0 and the state
            // flags answer false.
            WindowCall wc{app, w, GTK_WIDGET(w), gtk_widget_get_scale_factor(GTK_WIDGET(w)),
                          g ? gdk_window_get_state(g) : static_cast<GdkWindowState>(0), call};
            op(wc);
          }};
}

void ToggleMaximize(GtkWindow* w) {
  if (gtk_window_is_maximized(w)) {
    gtk_window_unmaximize(w);
  } else {
    gtk_window_maximize(w);
  }
}

// The rectangle includes the window manager's frame, in logical pixels, and stays all zero while
// the window is not realized.
GdkRectangle FrameExtents(WindowCall& w) {
  GdkRectangle r{};
  if (GdkWindow* g = gtk_widget_get_window(w.widget)) gdk_window_get_frame_extents(g, &r);
  return r;
}

}  // namespace

GtkWindow* MainToplevel(App& app) {
  Window* w = app.GetWindow(capability::kMainWindow);
  if (!w || !w->view()) return nullptr;
  // For a view outside any window GTK returns the topmost widget it finds, so the type is checked
  // before the cast.
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(w->view()));
  return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

std::vector<PluginRow> WindowPluginRows(App& app) {
  std::vector<PluginRow> rows = {
      {"get_all_windows", {}, [&app](PluginCall call) {
         call.respond(ipc::Reply::Value(MainToplevel(app) ? Json::array({capability::kMainWindow}) : Json::array()));
       }},
      // As the title bar's close button: the close request goes to the page.
      Row(app, "close", {}, [](WindowCall& w) {
        // GTK only queues the close here, so the window is still there when the answer goes out.
        gtk_window_close(w.window);
        w.Done();
      }),
      Row(app, "destroy", {}, [](WindowCall& w) {
        // The answer goes first because the view is destroyed with the window; `w.window` must not
        // be used afterwards. Row has just found the window through the same lookup, hence no null
        // check.
        w.Done();
        w.app.GetWindow(capability::kMainWindow)->Destroy();
      }),
      Row(app, "minimize", {}, [](WindowCall& w) {
        gtk_window_iconify(w.window);
        w.Done();
      }),
      Row(app, "toggle_maximize", {}, [](WindowCall& w) {
        ToggleMaximize(w.window);
        w.Done();
      }),
      // The title bar's double click: nothing for a window of fixed size.
      Row(app, "internal_toggle_maximize", {}, [](WindowCall& w) {
        if (gtk_window_get_resizable(w.window)) ToggleMaximize(w.window);
        w.Done();
      }),
      Row(app, "set_decorations", {kDecorated}, [](WindowCall& w) {
        // The key in the row's declaration and the one read here must be the same.
        gtk_window_set_decorated(w.window, ipc::Read(w.call.args, kDecorated));
        w.Done();
      }),
      Row(app, "start_dragging", {}, [](WindowCall& w) {
        int x = 0, y = 0;
        if (!PointerPosition(&x, &y)) return w.Fail("no pointer to drag with");
        // Button 1 is the left one. The coordinates stay unscaled, since GTK takes logical root
        // coordinates.
        gtk_window_begin_move_drag(w.window, 1, x, y, GDK_CURRENT_TIME);
        w.Done();
      }),
      Row(app, "is_maximized", {}, [](WindowCall& w) { w.Answer(static_cast<bool>(gtk_window_is_maximized(w.window))); }),
      Row(app, "is_minimized", {}, [](WindowCall& w) { w.Answer((w.state & GDK_WINDOW_STATE_ICONIFIED) != 0); }),
      Row(app, "is_fullscreen", {}, [](WindowCall& w) { w.Answer((w.state & GDK_WINDOW_STATE_FULLSCREEN) != 0); }),
      Row(app, "is_focused", {}, [](WindowCall& w) { w.Answer(static_cast<bool>(gtk_window_is_active(w.window))); }),
      Row(app, "is_decorated", {}, [](WindowCall& w) { w.Answer(static_cast<bool>(gtk_window_get_decorated(w.window))); }),
      Row(app, "is_resizable", {}, [](WindowCall& w) { w.Answer(static_cast<bool>(gtk_window_get_resizable(w.window))); }),
      Row(app, "is_maximizable", {}, [](WindowCall& w) { w.Answer(static_cast<bool>(gtk_window_get_resizable(w.window))); }),
      Row(app, "is_visible", {}, [](WindowCall& w) { w.Answer(static_cast<bool>(gtk_widget_get_visible(w.widget))); }),
      Row(app, "is_minimizable", {}, [](WindowCall& w) { w.Answer(true); }),
      Row(app, "is_closable", {}, [](WindowCall& w) { w.Answer(true); }),
      Row(app, "is_enabled", {}, [](WindowCall& w) { w.Answer(static_cast<bool>(gtk_widget_get_sensitive(w.widget))); }),
      Row(app, "is_always_on_top", {}, [](WindowCall& w) { w.Answer((w.state & GDK_WINDOW_STATE_ABOVE) != 0); }),
      Row(app, "scale_factor", {}, [](WindowCall& w) { w.Answer(w.scale); }),
      Row(app, "inner_size", {}, [](WindowCall& w) {
        // The child's allocation leaves out a title bar that GTK draws itself.
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(w.window));
        GtkAllocation a{};
        gtk_widget_get_allocation(child ? child : w.widget, &a);
        w.Answer(Size(a.width * w.scale, a.height * w.scale));
      }),
      Row(app, "outer_size", {}, [](WindowCall& w) {
        GdkRectangle r = FrameExtents(w);
        w.Answer(Size(r.width * w.scale, r.height * w.scale));
      }),
      Row(app, "outer_position", {}, [](WindowCall& w) {
        GdkRectangle r = FrameExtents(w);
        w.Answer(Position(r.x * w.scale, r.y * w.scale));
      }),
      Row(app, "inner_position", {}, [](WindowCall& w) {
        int x = 0, y = 0;
        // The origin is that of the GDK window, inside a frame drawn by the window manager.
        if (GdkWindow* g = gtk_widget_get_window(w.widget)) gdk_window_get_origin(g, &x, &y);
        w.Answer(Position(x * w.scale, y * w.scale));
      }),
      Row(app, "title", {}, [](WindowCall& w) {
        const char* t = gtk_window_get_title(w.window);
        w.Answer(t ? t : "");
      }),
      Row(app, "theme", {}, [](WindowCall& w) {
        gboolean dark = FALSE;
        // Goes by the prefer-dark setting alone, not by the theme's name.
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
        w.Answer(dark ? "dark" : "light");
      }),
      Row(app, "current_monitor", {}, [](WindowCall& w) {
        GdkWindow* g = gtk_widget_get_window(w.widget);
        w.Answer(g ? MonitorJson(gdk_display_get_monitor_at_window(gdk_display_get_default(), g)) : Json());
      }),
      Row(app, "primary_monitor", {}, [](WindowCall& w) {
        w.Answer(MonitorJson(gdk_display_get_primary_monitor(gdk_display_get_default())));
      }),
      Row(app, "available_monitors", {}, [](WindowCall& w) {
        Json list = Json::array();
        GdkDisplay* d = gdk_display_get_default();
        for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) list.push_back(MonitorJson(gdk_display_get_monitor(d, i)));
        w.Answer(std::move(list));
      }),
      Row(app, "monitor_from_point", {}, [](WindowCall& w) {
        // A missing coordinate counts as 0. The window's scale turns device pixels back into
        // logical ones, with the fraction cut: x 3001 at scale 2 looks up 1500.
        double x = w.call.raw.value("x", 0.0), y = w.call.raw.value("y", 0.0);
        w.Answer(MonitorJson(gdk_display_get_monitor_at_point(gdk_display_get_default(), static_cast<int>(x / w.scale),
                                                              static_cast<int>(y / w.scale))));
      }),
      Row(app, "cursor_position", {}, [](WindowCall& w) {
        int x = 0, y = 0;
        if (!PointerPosition(&x, &y)) return w.Fail("no pointer");
        w.Answer(Position(x * w.scale, y * w.scale));
      }),
  };
  return rows;
}

}  // namespace orva::webview
