/*
 * Turns a list of paths from the environment into a drop signal on the main window's view. The
 * paths become file URIs, a private clipboard hands them out as selection data, and that data is
 * emitted with the signal.
 */
#include "webview/automation_drop.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string_view>

#include "capability/access_table.h"
#include "webview/app.h"

namespace orva::webview {

std::vector<std::string> TEST_DropFilesFromEnvironment() {
  std::vector<std::string> paths;
  const char* files = std::getenv("ORVA_TEST_DROP_FILES");
  if (!files) return paths;
  for (std::string_view rest = files; !rest.empty();) {
    size_t nl = rest.find('\n');
    // When no newline is left, `nl` is npos and substr takes the whole rest, so "a\n\nb" gives "a"
    // and "b".
    if (!rest.substr(0, nl).empty()) paths.emplace_back(rest.substr(0, nl));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return paths;
}

void TEST_EmitDrop(App& app, const std::vector<std::string>& paths) {
  Window* window = app.GetWindow(capability::kMainWindow);
  if (!window || !window->view()) return;
  // A private selection that this process owns carries the uri list, so the
  // selection data is the toolkit's own.
  GtkClipboard* board = gtk_clipboard_get(gdk_atom_intern_static_string("ORVA_TEST_DROP"));
  std::vector<std::string> uris;
  for (const auto& p : paths) {
    gchar* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr);
    // The conversion fails with null for a path that is not absolute, and such a path is left out.
    if (uri) uris.emplace_back(uri);
    g_free(uri);
  }
  GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
  // The clipboard keeps this copy after the function returns, and its clear callback frees it.
  auto* held = new std::vector<std::string>(uris);
  gtk_clipboard_set_with_data(
      board, &target, 1,
      [](GtkClipboard*, GtkSelectionData* data, guint, gpointer user) {
        auto* list = static_cast<std::vector<std::string>*>(user);
        std::vector<gchar*> raw;
        for (auto& u : *list) raw.push_back(u.data());
        raw.push_back(nullptr);
        gtk_selection_data_set_uris(data, raw.data());
      },
      [](GtkClipboard*, gpointer user) { delete static_cast<std::vector<std::string>*>(user); }, held);
  GtkSelectionData* data = gtk_clipboard_wait_for_contents(board, gdk_atom_intern_static_string("text/uri-list"));
  if (!data) return;
  GtkAllocation a{};
  gtk_widget_get_allocation(GTK_WIDGET(window->view()), &a);
  // The drop lands in the middle of the view, with no drag context.
  g_signal_emit_by_name(window->view(), "drag-data-received", nullptr, a.width / 2, a.height / 2, data, 0u, 0u);
  gtk_selection_data_free(data);
}

}  // namespace orva::webview
