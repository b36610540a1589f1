// The built-in configuration the program starts from: identity, the main
// window, the content security policy, the updater settings and the embedded
// page. Built once at start and read-only afterwards.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "webview/embedded_assets.h"
#include "base/product.h"

namespace orva::app {

inline constexpr const char kDescription[] = "Orva AI 创作自动化工作台";
inline constexpr const char kMainWindowLabel[] = "main";

// The policy sent with every document of the page (529 characters); the
// script hashes of the embedded scripts are appended to script-src.
inline constexpr const char kContentSecurityPolicy[] =
    "default-src 'self'; script-src 'self' 'unsafe-eval' 'wasm-unsafe-eval'; worker-src 'self' "
    "blob:; connect-src 'self' ipc: http://ipc.localhost http://localhost:* http://127.0.0.1:* "
    "ws://localhost:* ws://127.0.0.1:* blob: asset: http://asset.localhost https:; img-src "
    "'self' data: blob: https: asset: http://asset.localhost; media-src 'self' data: blob: "
    "https: asset: http://asset.localhost; style-src 'self' 'unsafe-inline'; font-src 'self' "
    "data:; frame-src 'self' asset: http://asset.localhost; object-src 'none'; base-uri 'self'";

// Browser switches the configuration names for the web view. The GTK web
// view takes no command-line switches; the list is kept for reference and
// for the environment variable set at start.
inline constexpr const char kAdditionalBrowserArgs[] =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
    "--enable-features=PlatformHEVCDecoderSupport --disable-background-timer-throttling "
    "--disable-renderer-backgrounding --disable-backgrounding-occluded-windows";

struct WindowSettings {
  std::string label = kMainWindowLabel;
  std::string url = "index.html";
  std::string title = "Tovessa";
  int width = 1280;
  int height = 800;
  int min_width = 1080;
  int min_height = 680;
  bool resizable = true;
  bool zoom_hotkeys_enabled = false;
  bool drag_drop_enabled = true;
  // The web view's profile folder (local storage, caches, cookies).
  std::filesystem::path data_directory;
};

struct UpdaterSettings {
  std::string endpoint;     // https address of the update document
  std::string pubkey;       // base64 of the minisign public-key file
  std::string install_mode = "passive";
};

struct AppContext {
  std::string product_name = kProductName;
  std::string version = kVersion;
  std::string identifier = kIdentifier;
  WindowSettings window;
  std::string content_security_policy = kContentSecurityPolicy;
  UpdaterSettings updater;
  const webview::AssetTable* assets = nullptr;
};

// Builds the configuration. `data_root` is the executable's folder (the web
// view profile goes to <data_root>/webview-hevc); without one the profile
// folder is "webview-hevc" under the working folder.
AppContext BuildAppContext(const std::optional<std::filesystem::path>& data_root,
                           const webview::AssetTable* assets);

}  // namespace orva::app
