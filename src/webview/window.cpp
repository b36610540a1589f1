/*
 * Builds the GTK window around the web view and decides what the page may load, open and read. The
 * constructor sets up settings, script and signal handlers before the window is shown; from then
 * on WebKit's signals reach the navigation rules and the clipboard gate. Whether the user, the
 * page, Destroy or the destructor ends the window, GTK's destroy signal leads to OnDestroy, which
 * clears both widget pointers; Load, Show and their like test these before use.
 */
#include "webview/window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "webview/navigation.h"

namespace orva::webview {
namespace {

void OpenInBrowser(const char* uri) {
  GError* error = nullptr;
  // A failed launch is only logged; the caller is not told.
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
    g_warning("cannot open %s: %s", uri, error ? error->message : "unknown error");
    g_clear_error(&error);
  }
}

// TRUE tells WebKit that the decision has been made here, FALSE leaves it to WebKit.
gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // The page's documents stay out of frames, local files out of the top.
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
    const char* uri = webkit_uri_request_get_uri(request);
    if (uri && !DocumentAllowed(uri, webkit_response_policy_decision_is_main_frame_main_resource(response))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  // The types left are a navigation and a new window, and both carry a navigation decision, so the
  // cast holds.
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  switch (DecideNavigation(uri ? uri : "", new_window)) {
    case Navigation::kAllow:
      return FALSE;  // WebKit's default: go ahead
    case Navigation::kOpenExternally:
      OpenInBrowser(uri);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case Navigation::kRefuse:
      webkit_policy_decision_ignore(decision);
      return TRUE;
  }
  return FALSE;
}

// Reloads (F5, Ctrl+R) are the page's to suppress; zoom keys are handled here
// only when enabled.
gboolean OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* view = static_cast<WebKitWebView*>(data);
  // Only the presence of the mark counts; the constructor sets it on the view when zoom keys are
  // enabled.
  bool zoom = g_object_get_data(G_OBJECT(view), "orva-zoom-keys") != nullptr;
  if (!zoom || !(event->state & GDK_CONTROL_MASK)) return FALSE;
  double level = webkit_web_view_get_zoom_level(view);
  // Steps multiply, so one in and one out cancel: 1.0 to 1.1 and back. The equal key serves
  // layouts where plus needs Shift. TRUE keeps the key from the page.
  switch (event->keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      webkit_web_view_set_zoom_level(view, level * 1.1);
      return TRUE;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract:
      webkit_web_view_set_zoom_level(view, level / 1.1);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

Window::Window(const WindowOptions& options, WebKitWebContext* context, std::function<void()> on_destroyed)
    : label_(options.label), on_destroyed_(std::move(on_destroyed)) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), options.width, options.height);
  gtk_window_set_resizable(GTK_WINDOW(window_), options.resizable);
  if (options.min_width > 0 || options.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = options.min_width;
    hints.min_height = options.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // The context and the automation flag can be set only at construction, hence g_object_new.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                       "is-controlled-by-automation", options.automation ? TRUE : FALSE,
                                       nullptr));
  g_object_unref(settings);
  if (!options.top_frame_script.empty()) {
    // Injected at document start, the script runs before the page's own.
    WebKitUserScript* script = webkit_user_script_new(options.top_frame_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view_), script);
    webkit_user_script_unref(script);
  }
  if (options.zoom_hotkeys_enabled) g_object_set_data(G_OBJECT(view_), "orva-zoom-keys", GINT_TO_POINTER(1));
  if (!options.drag_drop_enabled) gtk_drag_dest_unset(GTK_WIDGET(view_));

  g_signal_connect(view_, "decide-policy", G_CALLBACK(OnDecidePolicy), nullptr);
  g_signal_connect(view_, "key-press-event", G_CALLBACK(OnKeyPress), view_);
  g_signal_connect(view_, "permission-request", G_CALLBACK(OnPermissionRequest), this);
  // window.close() in the page, or WebDriver closing the window.
  g_signal_connect_swapped(view_, "close", G_CALLBACK(gtk_widget_destroy), window_);
  g_signal_connect(window_, "destroy", G_CALLBACK(OnDestroy), this);

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show_all(window_);
}

// Destroying the widget runs OnDestroy at once, so `on_destroyed_` is called from here too, with
// the members still alive. After an earlier destroy the pointer is null and the callback does not
// run again.
Window::~Window() {
  if (window_ != nullptr) gtk_widget_destroy(window_);
}

void Window::OnDestroy(GtkWidget*, Window* self) {
  // The pointers are cleared first, so the callback already finds alive() false and a Destroy call
  // in it does nothing.
  self->window_ = nullptr;
  self->view_ = nullptr;
  if (self->on_destroyed_) self->on_destroyed_();
}

// Clipboard reads of scripts are decided by the gate; every other request
// keeps WebKit's answer.
int Window::OnPermissionRequest(WebKitWebView* view, void* request, Window* self) {
  if (!WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return FALSE;
  auto* decision = WEBKIT_PERMISSION_REQUEST(request);
  const char* uri = webkit_web_view_get_uri(view);
  // The gate is given the time and the page's current address; AllowClipboardRead opens it
  // beforehand.
  if (self->clipboard_gate_.Pass(ClipboardReadGate::Clock::now(), uri ? uri : "")) {
    webkit_permission_request_allow(decision);
  } else {
    webkit_permission_request_deny(decision);
  }
  return TRUE;
}

void Window::Load(const std::string& uri) {
  if (view_) webkit_web_view_load_uri(view_, uri.c_str());
}

void Window::EvaluateScript(const std::string& script) {
  if (!view_) return;
  // No callback is given, so the script's result and its errors are dropped. The length is passed
  // along, so no terminator is needed.
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

// Unlike Load and EvaluateScript, which do nothing once the window is gone, this step and the next
// two report it.
Status Window::Show() {
  if (!window_) return Err("the window is closed");
  gtk_widget_show(window_);
  return Ok();
}

Status Window::Unminimize() {
  if (!window_) return Err("the window is closed");
  gtk_window_deiconify(GTK_WINDOW(window_));
  return Ok();
}

Status Window::Focus() {
  if (!window_) return Err("the window is closed");
  gtk_window_present(GTK_WINDOW(window_));
  return Ok();
}

void Window::Destroy() {
  // OnDestroy runs within this call and nulls the pointer, so a second call does nothing.
  if (window_) gtk_widget_destroy(window_);
}

}  // namespace orva::webview
