/*
 * Moves text between the page and the system clipboard through GTK, and opens the web view's own
 * clipboard read for the main window. Writing answers before it returns, while reading answers
 * later from a GTK callback.
 */
#include "webview/plugins/clipboard_plugin.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "capability/access_table.h"
#include "ipc/arg_key.h"
#include "webview/app.h"

namespace orva::webview {
namespace {

using capability::PluginCall;

constexpr auto kText = ipc::keys::Text("text");

void WriteText(PluginCall call) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  const std::string& text = ipc::Read(call.args, kText);
  gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
  // Keeps the text available after the program ends, where a manager runs.
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  call.respond(ipc::Reply::Null());
}

void ReadText(PluginCall call) {
  // The answer comes after this function has returned, so the responder moves to the heap. The
  // callback takes it back into a unique_ptr, which frees it whether or not there was text.
  auto* pending = new capability::Respond(std::move(call.respond));
  gtk_clipboard_request_text(
      gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
      [](GtkClipboard*, const gchar* text, gpointer data) {
        std::unique_ptr<capability::Respond> respond(static_cast<capability::Respond*>(data));
        if (text) {
          (*respond)(ipc::Reply::Value(std::string(text)));
        } else {
          (*respond)(ipc::Reply::Error("the clipboard holds no text"));
        }
      },
      pending);
}

}  // namespace

std::vector<capability::PluginRow> ClipboardPluginRows() {
  return {
      {"write_text", {kText}, WriteText},
      {"read_text", {}, ReadText},
  };
}

// The row holds `app` by reference, so `app` must outlive it.
std::vector<capability::PluginRow> PastePluginRows(App& app) {
  return {
      {"allow_read", {}, [&app](PluginCall call) {
         Window* window = app.GetWindow(capability::kMainWindow);
         // A missing window and a window without a view give the same error.
         if (!window || !window->view()) return call.respond(ipc::Reply::Error("webview not found"));
         window->AllowClipboardRead();
         call.respond(ipc::Reply::Null());
       }},
  };
}

}  // namespace orva::webview
