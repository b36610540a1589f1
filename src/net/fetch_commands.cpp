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
    // Body chunks are base64 text that needs no escaping: write them
    // directly instead of passing megabytes through the general writer.
    const Json* data = message.contains("data") ? &message["data"] : nullptr;
    if (message.value("event", "") == "data" && data && data->contains("chunk")) {
      channel.SendText(R"({"event":"data","data":{"chunk":")" +
                       (*data)["chunk"].get_ref<const std::string&>() + "\"}}");
    } else {
      channel.Send(message);
    }
    return Ok();
  };
  return Reply::From(net::RunGatedFetch(in, send, net::RequestRegistry::Global()));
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
  auto method = net::NormalizeMethod(args.opt_text("method"));
  if (!method.ok()) return Reply::Error(method.error());
  net::HttpRequest request{*method, url, args.headers("headers"), args.opt_bytes("body")};
  net::HttpResponse response;
  net::SendResult sent = net::HttpClient(options).Fetch(request, &response);
  if (sent.outcome != net::SendOutcome::kDone) {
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
