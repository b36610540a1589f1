/*
 * Builds one plug-in router for the page, connects it to the bridge and turns the main window's
 * GTK signals into page events. The constructor fills the router with rows, Attach makes the
 * bridge forward calls to it, and AttachWindow hooks the window once it has a view. Several rows,
 * the bridge handlers and the signal handlers hold plain pointers to this object or its Impl, so
 * it must outlive whatever can still call them. The event listeners and the dragging flag are
 * shared through Impl.
 */
#include "webview/framework_plugins.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <optional>
#include <set>

#include "capability/access_table.h"
#include "capability/dialog_answers.h"
#include "capability/service_addresses.h"
#include "webview/app.h"
#include "webview/asset_plugin.h"
#include "webview/automation_drop.h"
#include "webview/main_thread.h"
#include "webview/plugins/clipboard_plugin.h"
#include "webview/plugins/dialog_plugin.h"
#include "webview/plugins/process_plugin.h"
#include "webview/plugins/webview_plugin.h"
#include "webview/plugins/window_plugin.h"

namespace orva::webview {

// Lives on the heap, so its address stays fixed for the callbacks that capture it. The updater and
// the asset plug-in are created later, in the constructor body: the first needs info.version, the
// second needs assets_, which is initialised after impl_.
struct FrameworkPlugins::Impl {
  App& app;
  ipc::TaskPool& pool;
  capability::AppInfo info;
  std::shared_ptr<capability::EventPlugin> events;
  capability::HttpPlugin http;
  std::unique_ptr<capability::UpdaterPlugin> updater;
  capability::PluginRouter router;
  // True from the first drag-motion that carries files until the leave or drop that ends it. It
  // makes drag-enter fire once per drag and drag-leave only after an enter.
  bool dragging = false;
  bool automation = false;
  std::unique_ptr<AssetPlugin> assets;
  // Scripted file-dialog answers of a test run (automation only).
  std::unique_ptr<capability::DialogAnswers> dialog_answers;

  Impl(App& a, ipc::TaskPool& p, capability::AppInfo i)
      : app(a),
        pool(p),
        info(std::move(i)),
        events(std::make_shared<capability::EventPlugin>(a.events())),
        http(capability::ConfiguredHttpScope(), p) {}

  // The payload is serialised first, so one that WriteJson reports an error for sends no event.
  void Emit(const char* event, const Json& payload) {
    std::string error;
    std::string text = WriteJson(payload, &error);
    if (error.empty()) app.events()->Emit(event, text);
  }
};

namespace {

std::vector<std::string> DropPaths(GtkSelectionData* data) {
  std::vector<std::string> paths;
  gchar** uris = data ? gtk_selection_data_get_uris(data) : nullptr;
  if (!uris) return paths;
  for (gchar** u = uris; *u; ++u) {
    // Null for a URI that does not name a local file, which is then skipped, so the result can be
    // shorter than the list or empty. Escapes are decoded: "a%20b.txt" arrives as "a b.txt".
    gchar* file = g_filename_from_uri(*u, nullptr, nullptr);
    if (file) paths.emplace_back(file);
    g_free(file);
  }
  g_strfreev(uris);
  return paths;
}

bool CarriesFiles(GdkDragContext* context) {
  // The target list belongs to the drag context and must not be freed here, while each atom name
  // is a fresh copy that must be.
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
    gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(t->data));
    bool uris = g_strcmp0(name, "text/uri-list") == 0;
    g_free(name);
    if (uris) return true;
  }
  return false;
}

}  // namespace

FrameworkPlugins::FrameworkPlugins(App& app, ipc::TaskPool& pool, capability::AppInfo info, bool automation)
    : impl_(std::make_unique<Impl>(app, pool, std::move(info))), assets_(std::make_shared<capability::AssetScope>()) {
  Impl* impl = impl_.get();
  impl->automation = automation;
  auto& r = impl->router;
  if (const char* answers = std::getenv("ORVA_TEST_DIALOG_ANSWERS"); answers && *answers && automation) {
    impl->dialog_answers = std::make_unique<capability::DialogAnswers>(answers);
  }
  r.AddPlugin("app", capability::AppPluginRows(impl->info));
  r.AddPlugin("app", {{"service_addresses", {}, [impl](capability::PluginCall call) {
                         call.respond(ipc::Reply::Value(capability::ServiceAddresses(
                             impl->automation, [](const char* n) { return std::getenv(n); })));
                       }}});
  r.AddPlugin("path", capability::PathPluginRows());
  std::vector<capability::PluginRow> events = impl->events->Rows();
  for (capability::PluginRow& row : events) {
    // Only the listen row is wrapped, and only under automation; the other rows keep the function
    // they came with.
    if (row.command != "listen" || !automation) continue;
    // A test run may drop files on the window once the page listens for drops.
    row.run = [this, listen = std::move(row.run)](capability::PluginCall call) {
      // Worked out before the call is moved into listen, because its contents must not be read
      // after that.
      bool drops = call.raw.value("event", Json()) == kDragDropEvent && std::getenv("ORVA_TEST_DROP_FILES");
      listen(std::move(call));
      // After this answer: the page's listener is in place by then.
      if (drops) PostToMainThread([this] { TEST_SimulateDrop(TEST_DropFilesFromEnvironment()); });
    };
  }
  r.AddPlugin("event", std::move(events));
  r.AddPlugin("http", impl->http.Rows());
  impl->updater = std::make_unique<capability::UpdaterPlugin>(
      capability::ConfiguredUpdaterSettings(impl->info.version, automation), impl->pool);
  r.AddPlugin("updater", impl->updater->Rows());
  r.AddPlugin("process", ProcessPluginRows());
  r.AddPlugin("window", WindowPluginRows(impl->app));
  r.AddPlugin("webview", WebviewPluginRows(impl->app));
  r.AddPlugin("clipboard-manager", ClipboardPluginRows());
  r.AddPlugin("paste", PastePluginRows(impl->app));
  r.AddPlugin("dialog", DialogPluginRows(impl->app, *assets_, impl->dialog_answers.get()));
  impl->assets = std::make_unique<AssetPlugin>(impl->app, assets_, impl->pool);
  r.AddPlugin("asset", impl->assets->Rows());
}

FrameworkPlugins::~FrameworkPlugins() = default;

void FrameworkPlugins::Attach(Bridge& bridge) {
  const capability::PluginRouter* router = &impl_->router;
  // Every plug-in the access table knows goes through the router, so that a
  // refused or unknown command gets the table's answer; other plug-in names
  // stay unknown to the bridge ("not found").
  std::set<std::string> plugins;
  // A plug-in with several commands has several keys, and the set registers it with the bridge
  // once. Each key must parse, since the result is dereferenced directly.
  for (std::string_view key : capability::AllowedCommandKeys()) {
    plugins.insert(std::string(capability::ParsePluginKey(key)->plugin));
  }
  plugins.insert("log");
  // Large raw answers go to the page through the media server, which is
  // several times faster than the scheme's body; where it cannot start they
  // stay in the answer.
  Impl* impl = impl_.get();
  bridge.SetRawOffer(
      [impl](std::vector<uint8_t>& bytes) -> std::optional<std::string> {
        // The bytes are moved only once the server has started, so with nullopt the caller still
        // holds the whole answer.
        if (!impl->assets->StartMedia().ok()) return std::nullopt;
        return impl->assets->media().OfferBytes(std::move(bytes));
      },
      kLargeRawAnswerBytes);
  for (const std::string& plugin : plugins) {
    bridge.AddPlugin(plugin, [router](ipc::Request request) {
      // The bridge admits only the program's own page, which is the main
      // window's.
      router->Route(request.command, request.payload.object, capability::kMainWindow, true,
                    std::move(request.respond), std::move(request.sink));
      return true;
    });
  }
}

// Files are allowed before the event goes out, so the page can request a path as soon as it hears
// of it.
void FrameworkPlugins::DeliverDrop(const std::vector<std::string>& paths, double x, double y) {
  Json list = Json::array();
  for (const std::string& p : paths) {
    // A dropped file may be shown through the asset protocol.
    assets_->AllowFile(p);
    list.push_back(p);
  }
  // Cleared so that the next drag begins with a new drag-enter, and a leave signal that follows
  // the drop emits nothing.
  impl_->dragging = false;
  impl_->Emit(kDragDropEvent, {{"paths", std::move(list)}, {"position", {{"x", x}, {"y", y}}}});
}

// Each call connects another set of handlers, so a second call for the same window would deliver a
// real drop twice. The view must already sit in its window, because the close handler is connected
// to its toplevel.
void FrameworkPlugins::AttachWindow(Window& window) {
  WebKitWebView* view = window.view();
  if (!view) return;
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  g_signal_connect(top, "delete-event",
                   G_CALLBACK((+[](GtkWidget*, GdkEvent*, FrameworkPlugins* self) -> gboolean {
                     // Held back while the page listens: the page destroys
                     // the window when it is done.
                     if (!self->impl_->events->HasListener(kCloseRequestedEvent)) return FALSE;
                     self->impl_->Emit(kCloseRequestedEvent, Json());
                     return TRUE;
                   })),
                   this);
  g_signal_connect(view, "load-changed",
                   G_CALLBACK((+[](WebKitWebView*, WebKitLoadEvent event, FrameworkPlugins* self) {
                     // A new document starts with no listeners.
                     if (event == WEBKIT_LOAD_STARTED) self->impl_->events->Reset();
                   })),
                   this);
  g_signal_connect(view, "drag-motion",
                   G_CALLBACK((+[](GtkWidget*, GdkDragContext* ctx, gint x, gint y, guint, FrameworkPlugins* self) {
                     if (CarriesFiles(ctx)) {
                       Json pos = {{"x", x}, {"y", y}};
                       // GTK repeats drag-motion while the pointer moves: three motions with files
                       // give one drag-enter and three drag-over events. The enter event has an
                       // empty path list because file names are read only when the data arrives.
                       if (!self->impl_->dragging) {
                         self->impl_->dragging = true;
                         self->impl_->Emit(kDragEnterEvent, {{"paths", Json::array()}, {"position", pos}});
                       }
                       self->impl_->Emit(kDragOverEvent, {{"position", pos}});
                     }
                     // FALSE leaves the drag to the view's own handling.
                     return FALSE;
                   })),
                   this);
  g_signal_connect(view, "drag-leave",
                   G_CALLBACK((+[](GtkWidget*, GdkDragContext*, guint, FrameworkPlugins* self) {
                     // A drag without files never sets the flag, so its leave stays silent.
                     if (self->impl_->dragging) {
                       self->impl_->dragging = false;
                       self->impl_->Emit(kDragLeaveEvent, Json());
                     }
                   })),
                   this);
  g_signal_connect(view, "drag-data-received",
                   G_CALLBACK((+[](GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, GtkSelectionData* data,
                                  guint, guint, FrameworkPlugins* self) {
                     auto paths = DropPaths(data);
                     // Data that yields no local file, such as dragged text, emits nothing and is
                     // left to the view.
                     if (!paths.empty()) self->DeliverDrop(paths, x, y);
                     // A simulated drop has no drag behind it for the view.
                     if (!ctx) g_signal_stop_emission_by_name(widget, "drag-data-received");
                   })),
                   this);
}

void FrameworkPlugins::TEST_SimulateDrop(const std::vector<std::string>& paths) { TEST_EmitDrop(impl_->app, paths); }

void FrameworkPlugins::HandleAsset(SchemeRequest request, SchemeResponder respond) {
  impl_->assets->Serve(std::move(request), std::move(respond));
}

}  // namespace orva::webview
