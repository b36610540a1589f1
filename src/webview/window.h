// The main window: a GTK window whose whole client area is the web view.
// All methods run on the main thread.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "base/result.h"
#include "webview/clipboard_gate.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace orva::webview {

struct WindowOptions {
  std::string label = "main";
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool resizable = true;
  bool zoom_hotkeys_enabled = false;
  bool drag_drop_enabled = true;
  bool automation = false;  // the view is driven by WebDriver
  // Run at the start of every top document, never in frames (the bridge key).
  std::string top_frame_script;
};

class Window {
 public:
  // `on_destroyed` runs once when the window is gone.
  Window(const WindowOptions& options, WebKitWebContext* context, std::function<void()> on_destroyed);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return label_; }
  bool alive() const { return window_ != nullptr; }
  WebKitWebView* view() const { return view_; }

  void Load(const std::string& uri);
  void EvaluateScript(const std::string& script);

  // The steps of bringing the window forward; each fails on its own with a
  // text when the window is already gone.
  Status Show();
  Status Unminimize();
  Status Focus();
  void Destroy();

  // Lets the page's next clipboard read (within the same click) through.
  void AllowClipboardRead() { clipboard_gate_.Open(ClipboardReadGate::Clock::now()); }

 private:
  static void OnDestroy(GtkWidget*, Window* self);
  static int OnPermissionRequest(WebKitWebView* view, void* request, Window* self);

  std::string label_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::function<void()> on_destroyed_;
  ClipboardReadGate clipboard_gate_;
};

}  // namespace orva::webview
