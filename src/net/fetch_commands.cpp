// Gated fetch, its cancellation and loopback fetch.
#include "net/fetch_commands.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include "net/gated_fetch.h"
#include "net/request_registry.h"
#include "net/url.h"

namespace orva::commands {

// The arguments of these commands, each declared once for its row and its
// handler.
constexpr auto kRequestId = ipc::keys::Text("requestId");
constexpr auto kUrl = ipc::keys::Text("url");
constexpr auto kMethod = ipc::keys::OptText("method");
constexpr auto kHeaders = ipc::keys::Headers("headers");
constexpr auto kBody = ipc::keys::OptByteList("body");
constexpr auto kBodyText = ipc::keys::OptText("bodyText");
constexpr auto kBodyB64 = ipc::keys::OptText("bodyB64");
constexpr auto kProxy = ipc::keys::OptText("proxy");
constexpr auto kLoopbackOnlyArg = ipc::keys::OptBool("loopbackOnly");
constexpr auto kOnEvent = ipc::keys::ChannelArg("onEvent");
// loopback_fetch's optional cancel id (in the gated requests' registry, so
// that cancel_gated_fetch reaches it) and the page's own time-out.
constexpr auto kOptRequestId = ipc::keys::OptText("requestId");
constexpr auto kTimeoutMs = ipc::keys::OptCount("timeoutMs");

Reply gated_fetch(const Args& args, const AppHandle&) {
  net::GatedFetchInput in;
  in.request_id = ipc::Read(args, kRequestId);
  in.url = ipc::Read(args, kUrl);
  in.method = ipc::Read(args, kMethod);
  in.headers = ipc::Read(args, kHeaders);
  in.body = ipc::Read(args, kBody);
  in.body_text = ipc::Read(args, kBodyText);
  in.body_b64 = ipc::Read(args, kBodyB64);
  in.proxy = ipc::Read(args, kProxy);
  in.loopback_only = ipc::Read(args, kLoopbackOnlyArg).value_or(false);
  const ipc::Channel& channel = ipc::Read(args, kOnEvent);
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
  return Reply::From(net::RequestRegistry::Global().Cancel(ipc::Read(args, kRequestId)));
}

Reply loopback_fetch(const Args& args, const AppHandle&) {
  const std::string& url = ipc::Read(args, kUrl);
  if (!net::IsLoopbackUrl(url)) return Reply::Error(net::kLoopbackOnly);
  net::GatewayLimits limits = net::CurrentGatewayLimits();
  net::ClientOptions options;
  options.proxy.mode = net::ProxyMode::kDirect;
  options.connect_timeout = limits.loopback_connect;
  options.read_timeout = limits.loopback_read;
  // The page gives up after its own time-out; the request ends then too,
  // even when the page's cancel never arrives (a reload).
  if (auto timeout = ipc::Read(args, kTimeoutMs); timeout && *timeout > 0) {
    options.overall_timeout = std::chrono::milliseconds(std::min<uint64_t>(*timeout, limits.loopback_read.count()));
  }
  // Redirects are followed only to loopback addresses.
  options.redirect_proxy = [](const std::string& target) -> Result<net::ProxySetting> {
    if (!net::IsLoopbackUrl(target)) return Err(net::kLoopbackOnly);
    return net::ProxySetting{net::ProxyMode::kDirect, {}};
  };
  auto method = net::NormalizeMethod(ipc::Read(args, kMethod));
  if (!method.ok()) return Reply::Error(method.error());
  net::HttpRequest request{*method, url, ipc::Read(args, kHeaders), ipc::Read(args, kBody)};
  // A request the page may cancel runs under its id until it answers.
  std::optional<net::RequestGuard> guard;
  if (const auto& id = ipc::Read(args, kOptRequestId)) {
    auto registered = net::RequestRegistry::Global().RegisterRequest(*id);
    if (!registered.ok()) return Reply::Error(registered.error());
    guard.emplace(std::move(*registered));
  }
  net::HttpResponse response;
  net::SendResult sent =
      net::HttpClient(options).Fetch(request, &response, SIZE_MAX, guard ? &guard->signal() : nullptr);
  if (sent.outcome == net::SendOutcome::kCancelled || (guard && guard->signal().cancelled())) {
    return Reply::Error(net::kRequestCancelled);
  }
  if (sent.outcome != net::SendOutcome::kDone) {
    if (!sent.failure.refused.empty()) return Reply::Error(sent.failure.refused);
    return Reply::Error(net::ClientFailureText(sent.failure, url));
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

const std::vector<ipc::CommandRow>& FetchCommandsRows() {
  static const std::vector<ipc::CommandRow> rows = {
      {"gated_fetch", ipc::Mode::kAsync, {kRequestId, kUrl, kMethod, kHeaders, kBody, kBodyText, kBodyB64, kProxy, kLoopbackOnlyArg, kOnEvent}, gated_fetch, "网络请求任务异常："},
      {"cancel_gated_fetch", ipc::Mode::kSync, {kRequestId}, cancel_gated_fetch},
      {"loopback_fetch", ipc::Mode::kAsync, {kUrl, kMethod, kHeaders, kBody, kOptRequestId, kTimeoutMs}, loopback_fetch, "本地请求任务异常："},
  };
  return rows;
}

}  // namespace orva::commands
