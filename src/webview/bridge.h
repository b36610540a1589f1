// The command bridge: the page's fetch("ipc://localhost/<command>", POST)
// becomes one dispatcher request, and the command's answer becomes the HTTP
// answer (200 with JSON or raw bytes; the error text as a JSON string with
// status 400). Only the program's own page may call: the request's Origin
// must be exactly "app://localhost" (frames of other origins, opaque
// origins and outside documents are refused before anything runs).
//
// Threading: Handle runs on the UI thread (synchronous commands run there
// to completion); answers may come from any thread.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "ipc/dispatcher.h"
#include "webview/http_types.h"

namespace orva::webview {

inline constexpr const char kPageOrigin[] = "app://localhost";

// A framework plug-in's commands ("plugin:<name>|<command>"). Returns false,
// without answering, for a command the plug-in does not have.
using PluginHandler = std::function<bool(ipc::Request)>;

class Bridge {
 public:
  Bridge(ipc::Dispatcher& dispatcher, std::shared_ptr<ipc::EventSink> page);

  // Registers a plug-in; false when the name is taken.
  bool AddPlugin(const std::string& name, PluginHandler handler);

  void Handle(SchemeRequest request, SchemeResponder respond);

 private:
  bool Route(ipc::Request request);

  ipc::Dispatcher& dispatcher_;
  std::shared_ptr<ipc::EventSink> page_;
  std::map<std::string, PluginHandler, std::less<>> plugins_;
};

// The text of a refused request.
inline constexpr const char kRefusedOriginText[] = "IPC request refused: not from the application page";

}  // namespace orva::webview
