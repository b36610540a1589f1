/*
 * Answers the page's calls about the one web view, through rows that pair a command with a
 * handler. The rows made by Row look up the main window and its view at the time of the call, so
 * their handlers get a view that exists; the list command looks for itself and answers an empty
 * list, not an error, when the window is gone.
 */
#include "webview/plugins/webview_plugin.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "capability/access_table.h"
#include "webview/app.h"

namespace orva::webview {
namespace {

using capability::PluginCall;
using capability::PluginRow;

using ViewOp = void (*)(WebKitWebView* view, PluginCall& call);

// A row that runs `op` on the main window's view, or answers "webview not
// found" when there is none.
PluginRow Row(App& app, const char* command, ViewOp op) {
  // `app` is held by reference and must outlive the rows.
  return {command, {}, [&app, op](PluginCall call) {
            Window* window = app.GetWindow(capability::kMainWindow);
            if (!window || !window->view()) return call.respond(ipc::Reply::Error("webview not found"));
            op(window->view(), call);
          }};
}

}  // namespace

std::vector<PluginRow> WebviewPluginRows(App& app) {
  return {
      {"get_all_webviews", {}, [&app](PluginCall call) {
         Json list = Json::array();
         if (app.GetWindow(capability::kMainWindow)) {
           list.push_back({{"windowLabel", capability::kMainWindow}, {"label", capability::kMainWindow}});
         }
         call.respond(ipc::Reply::Value(std::move(list)));
       }},
      // The view fills the window.
      Row(app, "webview_position", [](WebKitWebView*, PluginCall& call) {
        call.respond(ipc::Reply::Value(Json{{"x", 0}, {"y", 0}}));
      }),
      Row(app, "webview_size", [](WebKitWebView* view, PluginCall& call) {
        GtkAllocation a{};
        gtk_widget_get_allocation(GTK_WIDGET(view), &a);
        int scale = gtk_widget_get_scale_factor(GTK_WIDGET(view));
        // GTK allocates in logical pixels and the page gets device pixels: 800 by 600 at scale 2
        // answers 1600 by 1200.
        call.respond(ipc::Reply::Value(Json{{"width", a.width * scale}, {"height", a.height * scale}}));
      }),
      Row(app, "internal_toggle_devtools", [](WebKitWebView* view, PluginCall& call) {
        WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
        // The inspector has a view only while it is open.
        if (webkit_web_inspector_get_web_view(inspector)) {
          webkit_web_inspector_close(inspector);
        } else {
          webkit_web_inspector_show(inspector);
        }
        call.respond(ipc::Reply::Null());
      }),
  };
}

}  // namespace orva::webview
