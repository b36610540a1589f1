/*
 * Shows GTK's file chooser for opening or saving and answers with the picked paths. ShowDialog
 * reads the options into a DialogRequest, then either sends a scripted answer at once or shows the
 * chooser and returns, leaving OnDialogResponse to answer later. On both routes, files picked for
 * opening join the asset scope, while save targets and folders do not.
 */
#include "webview/plugins/dialog_plugin.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "webview/plugins/window_plugin.h"

namespace orva::webview {
namespace {

using capability::PluginCall;
using capability::Respond;

// What the response handler needs once ShowDialog has returned. `assets` is borrowed, so the scope
// must outlive an open dialog.
struct DialogRequest {
  Respond respond;
  capability::AssetScope* assets;
  bool multiple = false;
  bool save = false;
  bool directory = false;
};

// An entry without an `extensions` array is skipped, as is an extension that is not a string; the
// rest still apply.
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
      // Each letter becomes a two-case set, so "mp3" gives "*.[mM][pP]3". Glob characters are
      // dropped so that they cannot widen the match: "a*b" gives "*.[aA][bB]".
      for (char c : e) {
        if (g_ascii_isalpha(c)) {
          pattern += '[';
          pattern += g_ascii_tolower(c);
          pattern += g_ascii_toupper(c);
          pattern += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']') {
          continue;
        } else {
          pattern += c;
        }
      }
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// Takes the request back from the signal and frees it on return. Any response but accept leaves
// `answer` null, so a cancelled dialog is a null value, not an error.
void OnDialogResponse(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<DialogRequest> r(static_cast<DialogRequest*>(data));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  Json answer;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    Json list = Json::array();
    for (GSList* it = files; it; it = it->next) {
      std::string path = static_cast<char*>(it->data);
      // A picked file may be shown through the asset protocol.
      if (!r->save && !r->directory) r->assets->AllowFile(path);
      list.push_back(path);
    }
    g_slist_free_full(files, g_free);
    // With `multiple`, a single pick is still an array of one; without it the answer is the bare
    // path.
    if (r->multiple) {
      answer = std::move(list);
    } else if (!list.empty()) {
      answer = list[0];
    }
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
  r->respond(ipc::Reply::Value(std::move(answer)));
}

// Shows the open or save dialog, or answers the next scripted entry.
void ShowDialog(App& app, capability::AssetScope& assets, capability::DialogAnswers* scripted, bool save,
                PluginCall call) {
  const Json& args = call.raw;
  const Json options = args.contains("options") && args["options"].is_object() ? args["options"] : Json::object();
  auto req = std::make_unique<DialogRequest>();
  // Copied, not moved, because the scripted branch below still answers through `call.respond`.
  req->respond = call.respond;
  req->assets = &assets;
  req->save = save;
  // Saving ignores `directory` and `multiple`, so it gives one path at most.
  req->directory = !req->save && options.value("directory", false);
  req->multiple = !req->save && options.value("multiple", false);
  if (scripted) {
    Result<Json> answer = scripted->Next(req->multiple);
    if (!answer.ok()) return call.respond(ipc::Reply::Error(answer.error()));
    // Picked files become showable, as with the real dialog.
    if (!req->save && !req->directory) {
      if (answer->is_string()) assets.AllowFile(answer->get<std::string>());
      if (answer->is_array()) {
        for (const Json& p : *answer) assets.AllowFile(p.get<std::string>());
      }
    }
    // Comes after the scope is updated, because the answer is moved out here and the page may load
    // a file as soon as it has the path.
    call.respond(ipc::Reply::Value(std::move(*answer)));
    return;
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
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (req->save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (options.contains("filters")) AddFilters(chooser, options["filters"]);
  std::string default_path = options.value("defaultPath", std::string());
  if (!default_path.empty()) {
    // An existing folder is opened in every mode. Otherwise, for saving, "/home/u/a.txt" sets the
    // folder "/home/u" and the name "a.txt", while a bare "a.txt" sets the name only, as its
    // folder would be just ".".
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
  // The handler owns the request from here on.
  g_signal_connect(dialog, "response", G_CALLBACK(OnDialogResponse), req.release());
  gtk_widget_show(dialog);
}

}  // namespace

std::vector<capability::PluginRow> DialogPluginRows(App& app, capability::AssetScope& assets,
                                                    capability::DialogAnswers* scripted) {
  // Both rows share this factory and differ only in `save`. The handlers hold `app` and `assets`
  // by reference and `scripted` as a plain pointer, so all three must outlive the rows.
  auto dialog = [&app, &assets, scripted](bool save) {
    return [&app, &assets, scripted, save](PluginCall call) { ShowDialog(app, assets, scripted, save, std::move(call)); };
  };
  return {
      {"open", {}, dialog(false)},
      {"save", {}, dialog(true)},
  };
}

}  // namespace orva::webview
