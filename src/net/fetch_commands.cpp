// Gated fetch, its cancellation and loopback fetch.
#include "ipc/handlers.h"
#include "net/gated_fetch.h"
#include "net/request_registry.h"
#include "net/url.h"

namespace orva::commands {

Reply gated_fetch(const Args& args, const AppHandle&) {
  net::GatedFetchInput in;
  in.request_id = args.text("requestId");
  in.url = args.text("url");
  in.method = args.opt_text("method");
  in.headers = args.headers("headers");
  in.body = args.opt_bytes("body");
  in.body_text = args.opt_text("bodyText");
  in.body_b64 = args.opt_text("bodyB64");
  in.proxy = args.opt_text("proxy");
  const ipc::Channel& channel = args.channel("onEvent");
  // The channel reports no delivery failures of its own; every message the
  // gateway builds is ASCII JSON, so writing it cannot fail either.
  net::EventSender send = [&channel](const Json& message) {
    channel.Send(message);
    return Ok();
  };
  // Data messages arrive as ready text: megabytes of base64 need no writer.
  net::TextSender send_text = [&channel](const std::string& message) {
    channel.SendText(message);
    return Ok();
  };
  return Reply::From(net::RunGatedFetch(in, send, net::RequestRegistry::Global(), send_text));
}

Reply cancel_gated_fetch(const Args& args, const AppHandle&) {
  return Reply::From(net::RequestRegistry::Global().cancel(args.text("requestId")));
}

Reply loopback_fetch(const Args& args, const AppHandle&) {
  const std::string& url = args.text("url");
  if (!net::is_loopback_url(url)) return Reply::Error(net::kLoopbackOnly);
  net::GatewayLimits limits = net::CurrentGatewayLimits();
  net::ClientOptions options;
  options.proxy.mode = net::ProxyMode::kDirect;
  options.connect_timeout = limits.loopback_connect;
  options.read_timeout = limits.loopback_read;
  // Redirects are followed only to loopback addresses.
  options.redirect_proxy = [](const std::string& target) -> Result<net::ProxySetting> {
    if (!net::is_loopback_url(target)) return Err(net::kLoopbackOnly);
    return net::ProxySetting{net::ProxyMode::kDirect, {}};
  };
  auto method = net::NormalizeMethod(args.opt_text("method"));
  if (!method.ok()) return Reply::Error(method.error());
  net::HttpRequest request{*method, url, args.headers("headers"), args.opt_bytes("body")};
  net::HttpResponse response;
  net::SendResult sent = net::HttpClient(options).Fetch(request, &response);
  if (sent.outcome != net::SendOutcome::kDone) {
    if (!sent.failure.refused.empty()) return Reply::Error(sent.failure.refused);
    return Reply::Error(net::client_failure_text(sent.failure, url));
  }
  Json content_type = nullptr;
  if (auto type = net::FindHeader(response.headers, "content-type")) {
    bool visible = true;
    for (unsigned char c : *type) visible = visible && (c == '\t' || (c >= 0x20 && c <= 0x7E));
    if (visible) content_type = *type;
  }
  Json answer;
  answer["status"] = response.status;
  answer["contentType"] = std::move(content_type);
  answer["body"] = std::move(response.body);
  return Reply::Value(std::move(answer));
}

}  // namespace orva::commands
