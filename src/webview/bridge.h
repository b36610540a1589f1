// The command bridge: the page's fetch("ipc://localhost/<command>", POST)
// becomes one dispatcher request, and the command's answer becomes the HTTP
// answer (200 with JSON or raw bytes; the error text as a JSON string with
// status 400; large raw answers may come as an address, see SetRawOffer).
// Only the program's own page may call: the request's Origin
// must be exactly "app://localhost" (frames of other origins, opaque
// origins and outside documents are refused before anything runs), and the
// query must carry the window's key ("?k=<key>"), which the host hands to
// the top document alone (BridgeKeyScript): a same-origin frame or a worker
// never learns it.
//
// Threading: Handle runs on the UI thread (synchronous commands run there
// to completion); answers may come from any thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ipc/dispatcher.h"
#include "webview/http_types.h"

namespace orva::webview {

inline constexpr const char kPageOrigin[] = "app://localhost";

// A framework plug-in's commands ("plugin:<name>|<command>"). Returns false,
// without answering, for a command the plug-in does not have.
using PluginHandler = std::function<bool(ipc::Request)>;

class Bridge {
 public:
  // `key` is the window's bridge key (NewBridgeKey); calls without it are refused.
  Bridge(ipc::Dispatcher& dispatcher, std::shared_ptr<ipc::EventSink> page, std::string key);

  // Registers a plug-in; false when the name is taken.
  bool AddPlugin(const std::string& name, PluginHandler handler);

  void Handle(SchemeRequest request, SchemeResponder respond);

  // A faster road for large raw answers: the function (run on the UI
  // thread) takes the bytes and answers an address the page fetches them
  // from once, or none to send them in the answer itself. The answer then
  // carries that address as text of type kRawAddressType.
  using RawOffer = std::function<std::optional<std::string>(std::vector<uint8_t>&)>;
  void SetRawOffer(RawOffer offer, size_t min_bytes);

 private:
  bool Route(ipc::Request request);

  ipc::Dispatcher& dispatcher_;
  std::shared_ptr<ipc::EventSink> page_;
  std::string key_;
  std::map<std::string, PluginHandler, std::less<>> plugins_;
  std::shared_ptr<const RawOffer> raw_offer_;
  size_t raw_offer_min_ = 0;
};

// The type of an answer whose body is the address of the raw bytes.
inline constexpr const char kRawAddressType[] = "text/x-orva-raw-address";

// The text of a refused request.
inline constexpr const char kRefusedOriginText[] = "IPC request refused: not from the application page";

// A fresh random key for one window's bridge (32 lower-case hex digits).
std::string NewBridgeKey();

// The script the host injects into the top document only, before the page's
// own scripts run: it leaves the key where the page's bridge takes it (once)
// from, `window.__orvaBridgeKey`, and only on the program's own page.
std::string BridgeKeyScript(const std::string& key);

}  // namespace orva::webview
