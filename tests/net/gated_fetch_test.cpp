// gated_fetch and cancel_gated_fetch through the real dispatcher, against
// loopback fake servers started by each test.
#include "net/gated_fetch.h"

#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "support/fake_http.h"
#include "net/host_harness.h"

namespace orva::net {
namespace {

using orva::testing::DataChunks;
using orva::testing::EventNames;
using orva::testing::FakeConnection;
using orva::testing::FakeHttpServer;
using orva::testing::FakeRequest;
using orva::testing::HostHarness;

// Tests overlay their own keys on this object, so a key set later replaces the default here as a
// whole; a new "headers" array is not merged with the empty one.
Json FetchArgs(const std::string& id, const std::string& url) {
  return Json{{"requestId", id}, {"url", url}, {"headers", Json::array()},
              {"onEvent", "__CHANNEL__:1"}};
}

// Restores the gateway's limits after a test that shortened them.
struct LimitsScope {
  // The member initializer runs before the constructor body, so the old limits are read before the
  // new ones are set. Reading them later would make the destructor restore the shortened values.
  GatewayLimits saved = CurrentGatewayLimits();
  explicit LimitsScope(const GatewayLimits& limits) { TEST_SetGatewayLimits(limits); }
  ~LimitsScope() { TEST_SetGatewayLimits(saved); }
};

TEST(GatedFetchTest, OctetStreamComesInQuarterMebibyteChunksThenEnd) {
  std::string body(600'000, '\0');
  // Seven is odd, so the pattern runs through all 256 byte values before it repeats, zero and
  // values above 127 included. A path that handled the body as text would change it.
  for (size_t i = 0; i < body.size(); ++i) body[i] = char(i * 7);
  FakeHttpServer server([&](const FakeRequest&, FakeConnection& c) {
    c.Write(FakeHttpServer::Response(200, "application/octet-stream", body,
                                     {"Set-Cookie: a=1", "Set-Cookie: b=2", "X-Raw: caf\xc3\xa9"}));
  });
  HostHarness host;
  auto reply = host.Call("gated_fetch", FetchArgs("big", server.Url("/blob")));
  ASSERT_FALSE(reply.is_error()) << reply.error();
  // The answer itself is null on success; status, headers and body travel over the channel alone.
  EXPECT_TRUE(reply.value().is_null());
  // Call blocks until the command has answered, and the test relies on "end" having been sent
  // before that, so it reads the sink without waiting.
  auto messages = host.sink().messages();
  EXPECT_EQ(EventNames(messages), (std::vector<std::string>{"meta", "data", "data", "data", "end"}));
  const Json& meta = messages[0].json["data"];
  EXPECT_EQ(meta["status"], 200);
  // The two cookies stay separate entries in the order sent, which a map keyed by name could not
  // hold. X-Raw, whose value has non-ASCII bytes, is missing from the expected list.
  EXPECT_EQ(meta["headers"], Json::parse(R"([["content-type","application/octet-stream"],
      ["set-cookie","a=1"],["set-cookie","b=2"],["connection","close"]])"));
  auto chunks = DataChunks(messages);
  ASSERT_EQ(chunks.size(), 3u);
  // 600,000 bytes fill two chunks of 262,144, together 524,288, and leave 75,712 for the last,
  // which goes out when the body ends although it is not full.
  EXPECT_EQ(chunks[0].size(), 262'144u);
  EXPECT_EQ(chunks[1].size(), 262'144u);
  EXPECT_EQ(chunks[2].size(), 75'712u);
  EXPECT_EQ(chunks[0] + chunks[1] + chunks[2], body);
}

TEST(GatedFetchTest, EventStreamPassesEachPieceOnAsItArrives) {
  // Declared before the server because the handler uses the sink: locals are destroyed in reverse
  // order, so the harness outlives the server object.
  HostHarness host;
  FakeHttpServer server([&](const FakeRequest&, FakeConnection& c) {
    // Mixed case and a charset parameter are deliberate: the type has to be recognised whatever
    // its case and with the parameter still attached.
    c.Write("HTTP/1.1 200 OK\r\nContent-Type: Text/Event-Stream; charset=utf-8\r\n"
            "Transfer-Encoding: chunked\r\n\r\n");
    // The next piece is written only once the previous one reached the page.
    for (int i = 0; i < 3; ++i) {
      std::string piece = "data: " + std::to_string(i) + "\n\n";
      char size[16];
      // Chunked coding puts the length in hex before each piece. "data: 0" and its two line feeds
      // are 9 bytes, so the first chunk starts with "9".
      snprintf(size, sizeof size, "%zx\r\n", piece.size());
      c.Write(size + piece + "\r\n");
      // Meta is the first message, so piece 0 makes two and piece 2 makes four. If pieces were
      // held back, the wait would run out and the handler would return without the closing chunk,
      // so the body would never end properly.
      if (!host.sink().WaitMessages(size_t(2 + i), 5000)) return;
    }
    // The chunk of length zero marks the proper end of the body.
    c.Write("0\r\n\r\n");
  });
  auto reply = host.Call("gated_fetch", FetchArgs("sse", server.Url("/events")));
  ASSERT_FALSE(reply.is_error()) << reply.error();
  auto messages = host.sink().messages();
  EXPECT_EQ(DataChunks(messages),
            (std::vector<std::string>{"data: 0\n\n", "data: 1\n\n", "data: 2\n\n"}));
  EXPECT_EQ(EventNames(messages).back(), "end");
}

TEST(GatedFetchTest, SmallTextBodyAndErrorStatusesStreamLikeSuccess) {
  FakeHttpServer server([](const FakeRequest& r, FakeConnection& c) {
    if (r.target == "/missing") {
      c.Write(FakeHttpServer::Response(404, "application/json", R"({"error":"nope"})"));
    } else {
      c.Write(FakeHttpServer::Response(200, "text/plain", "0123456789"));
    }
  });
  HostHarness host;
  // A 404 is an answer like any other to the command: the reply is no error, and the page learns
  // the status from the meta message.
  auto missing = host.Call("gated_fetch", FetchArgs("404", server.Url("/missing")));
  ASSERT_FALSE(missing.is_error()) << missing.error();
  auto messages = host.sink().messages();
  EXPECT_EQ(messages[0].json["data"]["status"], 404);
  EXPECT_EQ(DataChunks(messages), (std::vector<std::string>{R"({"error":"nope"})"}));
  auto text = host.Call("gated_fetch", FetchArgs("txt", server.Url("/text")));
  ASSERT_FALSE(text.is_error());
  // The sink keeps the messages of both calls, so the second call is read from the back of the
  // list.
  messages = host.sink().messages();
  EXPECT_EQ(DataChunks(messages).back(), "0123456789");
  EXPECT_EQ(EventNames(messages).back(), "end");
}

TEST(GatedFetchTest, SendsMethodHeadersAndBodyAsGiven) {
  FakeHttpServer server([](const FakeRequest&, FakeConnection& c) {
    c.Write(FakeHttpServer::Response(200, "text/plain", "ok"));
  });
  struct Case {
    const char* name;
    Json extra;
    // These are the values expected on the wire. An empty bodyText still counts as given and beats
    // bodyB64, a method is sent in upper case and defaults to GET, and "body" is a list of byte
    // values: 123 and 125 are the two braces.
    std::string method, body, user_agent, content_type;
  } cases[] = {
      {"lower-case method, text body wins over base64",
       {{"method", "post"}, {"bodyText", ""}, {"bodyB64", "aGk="}},
       "POST", "", "kestrelpalvo-desktop/1.0", ""},
      {"base64 with blanks around it",
       {{"method", "PUT"}, {"bodyB64", "  aGVsbG8=\n"}},
       "PUT", "hello", "kestrelpalvo-desktop/1.0", ""},
      {"blank user-agent replaced",
       {{"headers", Json::parse(R"([["User-Agent","  "],["Content-Type","application/json"]])")},
        {"body", Json::parse("[123,125]")}},
       "GET", "{}", "kestrelpalvo-desktop/1.0", "application/json"},
      {"own user-agent kept",
       {{"headers", Json::parse(R"([["USER-AGENT","mine/2"]])")}, {"method", "delete"}},
       "DELETE", "", "mine/2", ""},
  };
  HostHarness host;
  int n = 0;
  for (const auto& c : cases) {
    Json args = FetchArgs("h" + std::to_string(n), server.Url("/echo"));
    for (const auto& [k, v] : c.extra.items()) args[k] = v;
    auto reply = host.Call("gated_fetch", args);
    ASSERT_FALSE(reply.is_error()) << c.name << ": " << reply.error();
    // The server keeps the requests of earlier cases, so the wait is for the running total: 1 in
    // the first round, 4 in the last. Only then is back() the request of this case.
    ASSERT_TRUE(server.WaitRequests(size_t(++n), 5000));
    FakeRequest got = server.requests().back();
    EXPECT_EQ(got.method, c.method) << c.name;
    EXPECT_EQ(got.body, c.body) << c.name;
    EXPECT_EQ(got.Header("user-agent"), c.user_agent) << c.name;
    // Exactly one, whichever way the page spelled the name: the default must replace a blank value
    // and must not be added beside the page's own.
    EXPECT_EQ(got.Count("user-agent"), 1) << c.name;
    // The client adds no content type and no Expect of its own.
    EXPECT_EQ(got.Header("content-type"), c.content_type) << c.name;
    EXPECT_EQ(got.Count("expect"), 0) << c.name;
  }
}

TEST(GatedFetchTest, BadInputIsRefusedBeforeAnythingIsSent) {
  FakeHttpServer server([](const FakeRequest&, FakeConnection& c) {
    c.Write(FakeHttpServer::Response(200, "text/plain", "secret"));
  });
  struct Case {
    const char* name;
    Json extra;
    // Refusals of the proxy, the base64 text or the method stand alone, while build failures carry
    // the egress suffix. The origin is named where there is one, so the ftp URL shows its host and
    // the file URL none. Symbol 33 is the code of "!", found at offset 1 of "a!==".
    std::string error;
  } cases[] = {
      {"unknown proxy kind", {{"url", "http://provider.example/"}, {"proxy", "socks9://127.0.0.1:1"}},
       "HTTP proxy configuration invalid"},
      {"unpadded base64", {{"bodyB64", "YQ"}}, "请求体解码失败: Invalid input length 2 (not a multiple of 4)"},
      {"bad base64 symbol", {{"bodyB64", "a!=="}}, "请求体解码失败: Invalid symbol 33, offset 1."},
      {"method with a blank", {{"method", " GET"}}, "invalid HTTP method"},
      {"file URL", {{"url", "file:///etc/passwd"}},
       "HTTP request build failed (egress: 系统网络环境)"},
      {"ftp URL", {{"url", "ftp://127.0.0.1/x"}},
       "HTTP request build failed for ftp://127.0.0.1 (egress: 系统网络环境)"},
      {"header with a line break",
       {{"headers", Json::parse(R"([["x-a","1\r\nx-b: 2"]])")}},
       "HTTP request build failed for http://127.0.0.1:" + std::to_string(server.port()) +
           " (egress: 系统网络环境)"},
  };
  HostHarness host;
  for (const auto& c : cases) {
    Json args = FetchArgs("bad", server.Url("/"));
    for (const auto& [k, v] : c.extra.items()) args[k] = v;
    auto reply = host.Call("gated_fetch", args);
    ASSERT_TRUE(reply.is_error()) << c.name;
    EXPECT_EQ(reply.error(), c.error) << c.name;
    // A refused request must leave no entry behind. The cases share one id, so a leftover could
    // also disturb the case after it.
    EXPECT_EQ(RequestRegistry::Global().TEST_size(), 0u) << c.name;
  }
  // Several cases keep the server's own, valid URL, so a check that came only after connecting
  // would be counted here.
  EXPECT_EQ(server.connections(), 0);
  // Only failures after sending started reach the channel.
  for (const auto& m : host.sink().messages()) EXPECT_EQ(m.json["event"], "error");
}

TEST(GatedFetchTest, LoopbackOnlyRefusesOtherHostsAndHopsOffTheMachine) {
  std::atomic<int> secrets{0};
  // The handler needs the port, but that is known only once the server exists. It therefore
  // captures this variable by reference, and the value has to be set before the first request.
  int port = 0;
  FakeHttpServer server([&](const FakeRequest& r, FakeConnection& c) {
    if (r.target == "/away") {
      // 0.0.0.0 reaches this very server, but it is not a loopback address.
      c.Write(FakeHttpServer::Response(302, "", "", {"Location: http://0.0.0.0:" + std::to_string(port) + "/secret"}));
    } else {
      if (r.target == "/secret") ++secrets;
      c.Write(FakeHttpServer::Response(200, "text/plain", r.target));
    }
  });
  port = server.port();
  HostHarness host;
  Json away = FetchArgs("away", server.Url("/away"));
  away["loopbackOnly"] = true;
  auto refused = host.Call("gated_fetch", away);
  ASSERT_TRUE(refused.is_error());
  // The first address is loopback and passes; the refusal comes at the redirect. Sending had begun
  // by then, so the text has the egress suffix.
  EXPECT_EQ(refused.error(), "loopback_fetch 只允许本机回环地址 (egress: 系统网络环境)");
  // The error alone would not prove enough: the hop could have been made and then reported. The
  // counter shows that the target was not asked.
  EXPECT_EQ(secrets.load(), 0);
  Json elsewhere = FetchArgs("elsewhere", "http://0.0.0.0:" + std::to_string(port) + "/secret");
  elsewhere["loopbackOnly"] = true;
  // Here the first URL is already refused, before any sending, and the text has no egress suffix.
  EXPECT_EQ(host.Call("gated_fetch", elsewhere).error(), "loopback_fetch 只允许本机回环地址");
  EXPECT_EQ(secrets.load(), 0);
  // Without the flag the same hop is followed, as for any site.
  ASSERT_FALSE(host.Call("gated_fetch", FetchArgs("free", server.Url("/away"))).is_error());
  EXPECT_EQ(secrets.load(), 1);
}

TEST(GatedFetchTest, RefusedConnectionIsTriedOnceMoreAfterTheBackOff) {
  int port = orva::testing::ClosedPort();
  HostHarness host;
  auto start = std::chrono::steady_clock::now();
  auto reply = host.Call("gated_fetch", FetchArgs("closed", "http://127.0.0.1:" + std::to_string(port) + "/"));
  auto elapsed = std::chrono::steady_clock::now() - start;
  std::string want = "HTTP connection failed for http://127.0.0.1:" + std::to_string(port) +
                     " (egress: 系统网络环境)";
  ASSERT_TRUE(reply.is_error());
  EXPECT_EQ(reply.error(), want);
  // Elapsed time is the sign of the second attempt, as a closed loopback port refuses at once.
  // Without the pause between the attempts the call would return far sooner.
  EXPECT_GE(elapsed, std::chrono::milliseconds(590));
  auto messages = host.sink().messages();
  // Two attempts still give a single error event, with the same text as the reply; the first
  // failure is not reported to the page.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].json, (Json{{"event", "error"}, {"data", {{"message", want}}}}));
}

TEST(GatedFetchTest, SilentServerTimesOutWithoutARetry) {
  GatewayLimits limits;
  limits.gated_read = std::chrono::milliseconds(150);
  // Created before the server and the harness, so the short limit holds when the request starts
  // and is put back only after both are gone.
  LimitsScope scope(limits);
  // Accepts the request and stays silent, so the 150 ms read limit ends it long before these five
  // seconds do.
  FakeHttpServer server([](const FakeRequest&, FakeConnection& c) { c.WaitClosed(5000); });
  HostHarness host;
  auto reply = host.Call("gated_fetch", FetchArgs("slow", server.Url("/")));
  ASSERT_TRUE(reply.is_error());
  EXPECT_EQ(reply.error(), "HTTP request timed out for http://127.0.0.1:" +
                               std::to_string(server.port()) + " (egress: 系统网络环境)");
  // Unlike a refused connection, a timeout is not tried again: the server may already have acted
  // on the request it received.
  EXPECT_EQ(server.connections(), 1);
}

TEST(GatedFetchTest, BodyFailureHasNoEgressSuffixAndDropsTheBuffer) {
  FakeHttpServer server([](const FakeRequest&, FakeConnection& c) {
    // Promises 100 bytes and delivers 9, so the body breaks off after the headers were accepted.
    c.Write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100\r\n\r\nonly-part");
  });
  HostHarness host;
  auto reply = host.Call("gated_fetch", FetchArgs("cut", server.Url("/")));
  ASSERT_TRUE(reply.is_error());
  std::string want = "HTTP response body failed for http://127.0.0.1:" + std::to_string(server.port());
  EXPECT_EQ(reply.error(), want);
  auto messages = host.sink().messages();
  // The 9 bytes that did arrive are not passed on; the error follows meta directly. Text bodies
  // are collected first, unlike event streams, whose pieces go out as they come.
  EXPECT_EQ(EventNames(messages), (std::vector<std::string>{"meta", "error"}));
}

TEST(GatedFetchTest, CancelMidBodyStopsEverything) {
  HostHarness host;
  std::promise<bool> closed;
  FakeHttpServer server([&](const FakeRequest&, FakeConnection& c) {
    // With neither a length nor chunked coding the body lasts until the connection closes, so the
    // request cannot finish by itself before the cancel.
    c.Write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\ndata: first\n\n");
    // A promise takes one value and throws on a second, so this handler counts on a single
    // connection.
    closed.set_value(c.WaitClosed(5000));
  });
  auto pending = host.Start("gated_fetch", FetchArgs("cancel-me", server.Url("/")));
  // Waiting for meta and the first data message makes sure the cancel lands in the middle of the
  // body and not before the headers.
  ASSERT_TRUE(host.sink().WaitMessages(2, 5000));
  auto cancel = host.Call("cancel_gated_fetch", {{"requestId", "cancel-me"}});
  EXPECT_TRUE(cancel.value().is_null());
  auto reply = pending.get();
  ASSERT_TRUE(reply.is_error());
  EXPECT_EQ(reply.error(), "REQUEST_CANCELLED");
  // A cancel adds no error event; the reply alone reports it.
  EXPECT_EQ(EventNames(host.sink().messages()), (std::vector<std::string>{"meta", "data"}));
  EXPECT_EQ(RequestRegistry::Global().TEST_size(), 0u);
  EXPECT_TRUE(closed.get_future().get());  // the connection was dropped
}

TEST(GatedFetchTest, CancelDuringBackOffAndBeforeRegisteringSendNothing) {
  HostHarness host;
  int port = orva::testing::ClosedPort();
  auto pending = host.Start("gated_fetch", FetchArgs("backoff", "http://127.0.0.1:" + std::to_string(port) + "/"));
  // The first attempt fails at once; cancel while it waits to retry.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto start = std::chrono::steady_clock::now();
  host.Call("cancel_gated_fetch", {{"requestId", "backoff"}});
  EXPECT_EQ(pending.get().error(), "REQUEST_CANCELLED");
  // The back-off lasts at least about 590 ms and 200 ms of it have passed, so some 390 ms would
  // remain. Returning in under 350 ms shows that the wait was cut short and not sat out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(350));

  FakeHttpServer server([](const FakeRequest&, FakeConnection& c) {
    c.Write(FakeHttpServer::Response(200, "text/plain", "x"));
  });
  // No request has this id yet. The cancel is remembered, so the next request with the id is
  // refused before it connects.
  host.Call("cancel_gated_fetch", {{"requestId", "early"}});
  EXPECT_EQ(host.Call("gated_fetch", FetchArgs("early", server.Url())).error(), "REQUEST_CANCELLED");
  EXPECT_EQ(server.connections(), 0);
  // This covers both cancelled requests: the one stopped in its back-off sent no error event for
  // its failed first attempt either.
  EXPECT_TRUE(host.sink().messages().empty());
  // The tombstone was consumed: the id works again.
  EXPECT_FALSE(host.Call("gated_fetch", FetchArgs("early", server.Url())).is_error());
}

TEST(GatedFetchTest, DecodedBodyLosesItsEncodingHeaderAndRawBodyKeepsIt) {
  std::string plain(5000, 'z');
  std::string packed(plain.size() + 1024, '\0');
  // Goes in as the room available and comes back as the bytes written, which the resize below
  // needs to cut off the unused tail.
  size_t packed_size = packed.size();
  ASSERT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_TEXT, plain.size(),
                                    reinterpret_cast<const uint8_t*>(plain.data()), &packed_size,
                                    reinterpret_cast<uint8_t*>(packed.data())));
  packed.resize(packed_size);
  FakeHttpServer server([&](const FakeRequest&, FakeConnection& c) {
    c.Write(FakeHttpServer::Response(200, "text/plain", packed, {"Content-Encoding: br"}));
  });
  HostHarness host;
  ASSERT_FALSE(host.Call("gated_fetch", FetchArgs("dec", server.Url())).is_error());
  auto messages = host.sink().messages();
  EXPECT_EQ(DataChunks(messages)[0], plain);
  // The page receives decoded bytes, so a header that still named br would make it decode them a
  // second time.
  EXPECT_EQ(messages[0].json["data"]["headers"].dump().find("content-encoding"), std::string::npos);
  // The page named no encoding here, so the offer of br comes from the client, which then also
  // does the decoding.
  EXPECT_NE(server.requests()[0].Header("accept-encoding").find("br"), std::string::npos);

  // The page asked for an encoding itself: the body passes as sent.
  Json args = FetchArgs("raw", server.Url());
  args["headers"] = Json::parse(R"([["accept-encoding","br"]])");
  ASSERT_FALSE(host.Call("gated_fetch", args).is_error());
  messages = host.sink().messages();
  EXPECT_EQ(DataChunks(messages).back(), packed);
  // The raw call ended with meta, data and end, so its meta message is the third from the back.
  EXPECT_NE(messages[messages.size() - 3].json["data"]["headers"].dump().find(R"(["content-encoding","br"])"),
            std::string::npos);
}

// The same request as a newcomer runs it: build/hostcall with a channel.
TEST(GatedFetchTest, HostcallPrintsTheEventsAndTheAnswer) {
  FakeHttpServer server([](const FakeRequest&, FakeConnection& c) {
    c.Write(FakeHttpServer::Response(200, "application/octet-stream", std::string(600'000, 'a')));
  });
  // Single quotes keep the shell from touching the double quotes inside the JSON.
  std::string cmd = std::string(ORVA_BUILD_DIR) + "/hostcall --channel onEvent gated_fetch " +
                    "'{\"requestId\":\"cli\",\"url\":\"" + server.Url("/x") + "\",\"headers\":[]}'";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_TRUE(p);
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ASSERT_EQ(pclose(p), 0) << out;
  std::vector<std::string> lines;
  for (size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    // Thirty characters reach just far enough to tell the events apart and leave out the long
    // base64 text. Shorter lines such as "OK null" are kept whole.
    lines.push_back(out.substr(start, std::min<size_t>(end - start, 30)));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       R"(CH {"event":"meta","data":{"st)", R"(CH {"event":"data","data":{"ch)",
                       R"(CH {"event":"data","data":{"ch)", R"(CH {"event":"data","data":{"ch)",
                       R"(CH {"event":"end"})", "OK null"}));
}

// A data message that cannot be delivered fails the request instead of
// reporting a body with a gap as complete.
TEST(GatedFetchTest, UndeliverableDataEndsWithAnError) {
  FakeHttpServer server([](const FakeRequest&, FakeConnection& c) {
    c.Write(FakeHttpServer::Response(200, "text/plain", std::string(100'000, 'q')));
  });
  for (const char* type : {"data", "meta"}) {
    std::vector<std::string> seen;
    // The sender is passed straight to RunGatedFetch, without the dispatcher, so that the test can
    // make a chosen delivery fail.
    EventSender send = [&](const Json& m) -> Status {
      seen.push_back(m["event"]);
      // The message is recorded before this check, so the count includes it: the second data
      // message or the first meta is refused. The 100,000 bytes must therefore span at least two
      // data messages.
      if (m["event"] == type && std::count(seen.begin(), seen.end(), type) == (type == std::string("data") ? 2 : 1)) {
        return Err("channel closed");
      }
      return Ok();
    };
    // A registry of its own keeps this run apart from the global one used by the dispatcher tests.
    RequestRegistry registry;
    GatedFetchInput in;
    in.request_id = "lossy";
    in.url = server.Url();
    auto st = RunGatedFetch(in, send, registry);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "channel closed");
    if (std::string(type) == "data") {
      // The list holds attempts, the refused one included. After lost data an error event is still
      // tried, so the page does not take the body for complete.
      EXPECT_EQ(seen, (std::vector<std::string>{"meta", "data", "data", "error"}));
    } else {
      // If even meta cannot be delivered, nothing more is tried on the channel.
      EXPECT_EQ(seen, (std::vector<std::string>{"meta"}));
    }
  }
}

}  // namespace
}  // namespace orva::net
