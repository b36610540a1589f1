/*
 * Drives the HTTP plugin the way the page does, against local fake servers. A request goes through
 * fetch, which checks the arguments and returns an id, then fetch_send, which connects and returns
 * the head, then fetch_read_body until the end mark. Answers arrive through callbacks, which the
 * Call helper turns into a blocking wait. The tests also watch open_requests and the servers'
 * counters to show that refused or finished requests leave nothing behind.
 */
#include "capability/http_plugin.h"

#include <gtest/gtest.h>

#include <future>

#include "support/fake_http.h"

namespace orva::capability {
namespace {

using orva::testing::FakeConnection;
using orva::testing::FakeHttpServer;
using orva::testing::FakeRequest;

// Runs one command and waits for its answer.
ipc::Reply Call(HttpPlugin& plugin, const char* command, const Json& args) {
  // The callback refers to this local promise. A promise can be set once, so a command that
  // answered twice would throw.
  std::promise<ipc::Reply> done;
  auto answer = done.get_future();
  // The return value tells whether the plugin recognises the command; the answer itself comes
  // through the callback.
  EXPECT_TRUE(plugin.Handle(command, args, [&done](ipc::Reply r) { done.set_value(std::move(r)); }));
  EXPECT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready) << command;
  return answer.get();
}

std::string ReadWholeBody(HttpPlugin& plugin, uint64_t rid) {
  std::string body;
  // Bounded so that a body without an end mark fails the test instead of looping forever.
  for (int i = 0; i < 10000; ++i) {
    ipc::Reply r = Call(plugin, "fetch_read_body", {{"rid", rid}});
    EXPECT_EQ(r.kind(), ipc::Reply::Kind::kRaw) << r.error();
    // An empty chunk has no flag byte, so it must be ruled out before the last byte is read below.
    if (r.kind() != ipc::Reply::Kind::kRaw || r.bytes().empty()) break;
    // The last byte of each chunk is a flag and not content: 1 means the body is complete. It is
    // cut off here and tested on the next line.
    body.append(r.bytes().begin(), r.bytes().end() - 1);
    if (r.bytes().back() == 1) return body;
  }
  ADD_FAILURE() << "the body never ended";
  return body;
}

class HttpPluginTest : public ::testing::Test {
 protected:
  // Declared before plugin_, which is constructed with it. The reverse order of destruction keeps
  // the pool alive until the plugin is gone.
  ipc::TaskPool pool_;
  HttpPlugin plugin_{HttpScope::ForSites({"www.maker.test", "", ""}), pool_};
};

TEST_F(HttpPluginTest, FetchesLoopbackAndStreamsTheBody) {
  // 3 MiB of filler. The server puts the method and request body in front of it, so a single
  // comparison later covers both what was sent and what was streamed back.
  std::string big(3 * 1024 * 1024, 'x');
  FakeHttpServer server([&](const FakeRequest& req, FakeConnection& c) {
    c.Write(FakeHttpServer::Response(200, "application/json", req.method + " " + req.body + " " + big,
                                     {"X-Reply: yes"}));
  });
  // The method is given in lower case and must reach the server as "POST".
  Json config = {{"url", server.Url("/prompt")},
                 {"method", "post"},
                 {"headers", Json::array({Json::array({"X-Token", "abc"})})},
                 {"dataText", "{\"a\":1}"}};
  ipc::Reply created = Call(plugin_, "fetch", {{"clientConfig", config}});
  ASSERT_FALSE(created.is_error()) << created.error();
  uint64_t rid = created.value().get<uint64_t>();

  ipc::Reply head = Call(plugin_, "fetch_send", {{"rid", rid}});
  ASSERT_FALSE(head.is_error()) << head.error();
  EXPECT_EQ(head.value()["status"], 200);
  EXPECT_EQ(head.value()["statusText"], "OK");
  EXPECT_EQ(head.value()["url"], server.Url("/prompt"));
  // Header names come back in lower case. Searching the dumped text avoids depending on the pair's
  // place among the other headers.
  EXPECT_NE(head.value()["headers"].dump().find("[\"x-reply\",\"yes\"]"), std::string::npos);

  EXPECT_EQ(ReadWholeBody(plugin_, rid), "POST {\"a\":1} " + big);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Header("x-token"), "abc");
  // Reading up to the end mark releases the request; no cancel is needed.
  EXPECT_EQ(plugin_.open_requests(), 0u);
}

TEST_F(HttpPluginTest, RefusesAddressesOutsideTheScopeBeforeSending) {
  // A live server, so that zero requests at the end proves the refusal and not a failed
  // connection.
  FakeHttpServer server([](const FakeRequest&, FakeConnection& c) { c.Write(FakeHttpServer::Response(200, "text/plain", "hi")); });
  std::string port = std::to_string(server.port());
  for (std::string url : {"https://127.0.0.1:" + port + "/prompt", "http://0.0.0.0:" + port + "/",
                          "http://[::1]:" + port + "/", "http://127.0.0.2:" + port + "/",
                          "http://x.localhost:" + port + "/"}) {
    // The refusal comes from fetch itself, so no id is handed out and there is nothing to release.
    ipc::Reply r = Call(plugin_, "fetch", {{"clientConfig", {{"url", url}}}});
    ASSERT_TRUE(r.is_error()) << url;
    EXPECT_EQ(r.error(), "url not allowed on the configured scope: " + url);
  }
  ipc::Reply r = Call(plugin_, "fetch", {{"clientConfig", {{"url", "file:///etc/passwd"}}}});
  EXPECT_EQ(r.error(), "scheme not supported: file");
  EXPECT_EQ(server.requests().size(), 0u);
  EXPECT_EQ(plugin_.open_requests(), 0u);
}

TEST_F(HttpPluginTest, FollowsRedirectsOnlyInsideTheScope) {
  // /inside redirects with a relative address, which has to be resolved against the current one;
  // /outside points to a foreign host.
  FakeHttpServer server([](const FakeRequest& req, FakeConnection& c) {
    if (req.target == "/inside") {
      c.Write(FakeHttpServer::Response(302, "text/plain", "", {"Location: /final"}));
    } else if (req.target == "/outside") {
      c.Write(FakeHttpServer::Response(302, "text/plain", "", {"Location: https://evil.test/steal"}));
    } else {
      c.Write(FakeHttpServer::Response(200, "text/plain", "final"));
    }
  });
  uint64_t rid = Call(plugin_, "fetch", {{"clientConfig", {{"url", server.Url("/inside")}}}}).value();
  ipc::Reply head = Call(plugin_, "fetch_send", {{"rid", rid}});
  ASSERT_FALSE(head.is_error()) << head.error();
  EXPECT_EQ(head.value()["url"], server.Url("/final"));
  EXPECT_EQ(ReadWholeBody(plugin_, rid), "final");

  rid = Call(plugin_, "fetch", {{"clientConfig", {{"url", server.Url("/outside")}}}}).value();
  // The first address was allowed, so fetch succeeded. The target is known only once the server
  // has answered, and the error therefore appears at this step.
  head = Call(plugin_, "fetch_send", {{"rid", rid}});
  ASSERT_TRUE(head.is_error());
  EXPECT_EQ(head.error(), "url not allowed on the configured scope: https://evil.test/steal");
  // The three are /inside, /final and /outside.
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(HttpPluginTest, CancelStopsAStalledBody) {
  std::promise<void> release;
  // A shared future can be copied into the server's handler, which a plain future cannot.
  auto released = release.get_future().share();
  FakeHttpServer server([released](const FakeRequest&, FakeConnection& c) {
    // Announces 100 bytes but sends 4, so the client must keep waiting for the other 96.
    c.Write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart");
    released.wait_for(std::chrono::seconds(10));
  });
  uint64_t rid = Call(plugin_, "fetch", {{"clientConfig", {{"url", server.Url("/slow")}}}}).value();
  ASSERT_FALSE(Call(plugin_, "fetch_send", {{"rid", rid}}).is_error());
  ipc::Reply first = Call(plugin_, "fetch_read_body", {{"rid", rid}});
  ASSERT_EQ(first.kind(), ipc::Reply::Kind::kRaw);
  EXPECT_EQ(std::string(first.bytes().begin(), first.bytes().end() - 1), "part");

  std::promise<ipc::Reply> pending;
  auto waiting = pending.get_future();
  // Handle is called directly because Call would block on this stalled read and the cancel below
  // would not be reached.
  plugin_.Handle("fetch_read_body", {{"rid", rid}}, [&](ipc::Reply r) { pending.set_value(std::move(r)); });
  EXPECT_TRUE(Call(plugin_, "fetch_cancel_body", {{"rid", rid}}).value().is_null());
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Cancelling must complete the waiting read with an error, not leave its callback unanswered.
  EXPECT_EQ(waiting.get().error(), "Request cancelled");
  // Lets the handler return before the server is destroyed at the end of the test.
  release.set_value();

  // Cancelling also drops the id, so a later read treats it as unknown.
  EXPECT_EQ(Call(plugin_, "fetch_read_body", {{"rid", rid}}).error(), "the resource id is invalid: " + std::to_string(rid));
}

TEST_F(HttpPluginTest, RejectsMalformedRequests) {
  // These fail in fetch, before anything connects, so nothing needs to listen on port 1. The
  // method holds a space, the header name holds a space, and the header value holds a line feed,
  // which would otherwise break the header line.
  struct Case {
    Json config;
    const char* error;
  } cases[] = {
      {Json{{"url", "http://127.0.0.1:1/"}, {"method", "GE T"}}, "invalid HTTP method"},
      {Json{{"url", "http://127.0.0.1:1/"}, {"headers", Json::array({Json::array({"Bad Name", "v"})})}},
       "invalid args: clientConfig.headers"},
      {Json{{"url", "http://127.0.0.1:1/"}, {"headers", Json::array({Json::array({"X", "a\nb"})})}},
       "invalid args: clientConfig.headers"},
      {Json{{"method", "GET"}}, "invalid args: clientConfig.url"},
  };
  for (const Case& c : cases) EXPECT_EQ(Call(plugin_, "fetch", {{"clientConfig", c.config}}).error(), c.error);
  EXPECT_EQ(Call(plugin_, "fetch_send", {{"rid", 999}}).error(), "the resource id is invalid: 999");
}

TEST_F(HttpPluginTest, ConnectionFailureIsTheRequestsError) {
  int port = orva::testing::ClosedPort();
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  // fetch succeeds although the port is closed, because connecting is left to fetch_send.
  uint64_t rid = Call(plugin_, "fetch", {{"clientConfig", {{"url", url}}}}).value();
  EXPECT_EQ(Call(plugin_, "fetch_send", {{"rid", rid}}).error(),
            "HTTP connection failed for http://127.0.0.1:" + std::to_string(port));
  // A failed send releases the request without a cancel from the page.
  EXPECT_EQ(plugin_.open_requests(), 0u);
}

TEST_F(HttpPluginTest, SendsEveryHopThroughTheGivenProxy) {
  // tinyproxy hands what it gets to the upstream fake, which therefore sees
  // the absolute targets a forward proxy passes on; the target itself is
  // never reached directly.
  FakeHttpServer target([](const FakeRequest&, FakeConnection& c) {
    // The body names the server that answered, so "direct" appearing in the first half would mean
    // the proxy was bypassed.
    c.Write(FakeHttpServer::Response(200, "text/plain", "direct"));
  });
  FakeHttpServer upstream([](const FakeRequest& req, FakeConnection& c) {
    // Compared by its ending because a proxied request line carries the full address, not just
    // "/start".
    if (req.target.ends_with("/start")) {
      c.Write(FakeHttpServer::Response(302, "text/plain", "", {"Location: /final"}));
    } else {
      c.Write(FakeHttpServer::Response(200, "text/plain", "via proxy " + req.target));
    }
  });
  orva::testing::Tinyproxy proxy(upstream.port());
  ASSERT_TRUE(proxy.Listening()) << "tinyproxy did not start";

  // The proxy is written as host:port without a scheme and with blanks around it, which must be
  // trimmed.
  Json config = {{"url", target.Url("/start")},
                 {"proxy", {{"all", " 127.0.0.1:" + std::to_string(proxy.port()) + " "}}}};
  uint64_t rid = Call(plugin_, "fetch", {{"clientConfig", config}}).value();
  ipc::Reply head = Call(plugin_, "fetch_send", {{"rid", rid}});
  ASSERT_FALSE(head.is_error()) << head.error();
  // The page sees the target's address after the redirect and nothing of the proxy.
  EXPECT_EQ(head.value()["url"], target.Url("/final"));
  EXPECT_EQ(ReadWholeBody(plugin_, rid), "via proxy " + target.Url("/final"));

  std::vector<std::string> seen;
  for (const auto& r : upstream.requests()) seen.push_back(r.target);
  // Both the first request and the redirected one must pass through the proxy, in this order.
  EXPECT_EQ(seen, (std::vector<std::string>{target.Url("/start"), target.Url("/final")}));
  EXPECT_NE(proxy.Log().find("GET " + target.Url("/start")), std::string::npos) << proxy.Log();
  EXPECT_EQ(target.requests().size(), 0u);

  // No proxy, or a blank one: straight to the target.
  for (Json none : {Json(nullptr), Json{{"all", "  "}}}) {
    rid = Call(plugin_, "fetch", {{"clientConfig", {{"url", target.Url("/plain")}, {"proxy", none}}}}).value();
    ASSERT_FALSE(Call(plugin_, "fetch_send", {{"rid", rid}}).is_error());
    EXPECT_EQ(ReadWholeBody(plugin_, rid), "direct");
  }
  // Still the two from before, so neither of the direct requests went through the proxy.
  EXPECT_EQ(upstream.requests().size(), 2u);
}

TEST_F(HttpPluginTest, RefusesAnInvalidProxyBeforeSending) {
  FakeHttpServer target([](const FakeRequest&, FakeConnection& c) {
    c.Write(FakeHttpServer::Response(200, "text/plain", "direct"));
  });
  // The first error is for an "all" address that cannot be used, the second for a wrong shape:
  // another key, a number, or a bare string in place of the object. A host name without a scheme
  // is refused, although an IP address with a port is accepted in the test above.
  struct Case {
    Json proxy;
    const char* error;
  } cases[] = {
      {Json{{"all", "ftp://127.0.0.1:21"}}, "HTTP proxy configuration invalid"},
      {Json{{"all", "socks9://127.0.0.1:1"}}, "HTTP proxy configuration invalid"},
      {Json{{"all", "http://"}}, "HTTP proxy configuration invalid"},
      {Json{{"all", "localhost:8080"}}, "HTTP proxy configuration invalid"},
      // Forms the page never sends are refused rather than ignored.
      {Json{{"http", "127.0.0.1:8080"}}, "invalid args: clientConfig.proxy"},
      {Json{{"all", "127.0.0.1:8080"}, {"https", "127.0.0.1:8080"}}, "invalid args: clientConfig.proxy"},
      {Json{{"all", 8080}}, "invalid args: clientConfig.proxy"},
      {Json("127.0.0.1:8080"), "invalid args: clientConfig.proxy"},
  };
  for (const Case& c : cases) {
    ipc::Reply r = Call(plugin_, "fetch", {{"clientConfig", {{"url", target.Url("/x")}, {"proxy", c.proxy}}}});
    ASSERT_TRUE(r.is_error()) << c.proxy.dump();
    EXPECT_EQ(r.error(), c.error) << c.proxy.dump();
  }
  // Counts connections, which is stricter than counting requests: not even an idle connection may
  // have been opened.
  EXPECT_EQ(target.connections(), 0);
  EXPECT_EQ(plugin_.open_requests(), 0u);
}

}  // namespace
}  // namespace orva::capability
