// The page's HTTP plug-in: a fetch limited to the URL scope, in steps so that
// the page can stream the body and cancel at any point.
//
//   fetch {clientConfig}        -> rid (nothing is sent yet; the scope, the
//                                  scheme, the method and the headers are
//                                  checked here)
//   fetch_send {rid}            -> {status, statusText, url, headers, rid}
//                                  once the response head arrived
//   fetch_read_body {rid}       -> raw bytes: the next body piece followed by
//                                  one flag byte (1 on the last answer)
//   fetch_cancel {rid}          -> null; stops the request wherever it is
//   fetch_cancel_body {rid}     -> null; drops the rest of the body
//
// clientConfig: {url, method?, headers? ([name, value] pairs or an object),
// dataText? | dataB64? | data? (byte array), maxRedirections?, connectTimeout?
// (ms), proxy? ({all: proxy URL})}. Redirects are followed by hand, and every
// target must be in the scope too. A proxy carries every hop of the request;
// it is read as gated_fetch reads its custom proxy, and one that does not
// parse is refused before anything is sent.
//
// Threading: Handle may be called from any thread and never blocks; the
// network work runs on the task pool.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "capability/http_scope.h"
#include "capability/plugin_router.h"
#include "base/json.h"
#include "ipc/reply.h"
#include "ipc/task_pool.h"
#include "net/http_client.h"

namespace orva::capability {

inline constexpr const char kFetchCancelled[] = "Request cancelled";
inline constexpr const char kUnknownRid[] = "the resource id is invalid: ";
inline constexpr const char kSchemeNotSupported[] = "scheme not supported: ";

class HttpPlugin {
 public:
  HttpPlugin(HttpScope scope, ipc::TaskPool& pool, net::ClientOptions options = {});
  ~HttpPlugin();

  // Runs one command through its row; false (without answering) for a name
  // the plug-in does not have.
  bool Handle(std::string_view command, const Json& args, std::function<void(ipc::Reply)> respond);

  // The plug-in's rows; they refer to this object, which outlives them.
  std::vector<PluginRow> Rows();

  // Requests that are still held (created, running or with an unread body).
  size_t open_requests() const;

  struct State;
  struct Shared;

 private:
  ipc::Reply Create(const Json& args);
  void Send(std::shared_ptr<State> state, Respond respond);
  void ReadBody(std::shared_ptr<State> state, Respond respond);
  void Cancel(std::shared_ptr<State> state, Respond respond);
  std::shared_ptr<State> Find(const Json& args, std::string* error) const;

  ipc::TaskPool& pool_;
  // Shared with running tasks, which may outlive a call.
  std::shared_ptr<Shared> shared_;
};

}  // namespace orva::capability
