// The HTTP layer itself: what goes on the wire, redirects, and TLS with a
// test CA made at test time.
#include "net/http_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "support/fake_http.h"
#include "support/temp_dir.h"

namespace orva::net {
namespace {

namespace fs = std::filesystem;
using orva::testing::FakeConnection;
using orva::testing::FakeHttpServer;
using orva::testing::FakeRequest;

// Sets direct mode explicitly, so a proxy configured on the machine running the tests cannot get
// between the client and the loopback servers.
HttpClient Direct() {
  ClientOptions o;
  o.proxy.mode = ProxyMode::kDirect;
  o.connect_timeout = std::chrono::seconds(5);
  return HttpClient(o);
}

TEST(HttpClientTest, SendsHeadersInOrderAndAddsNoContentTypeOrExpect) {
  FakeHttpServer server([](const FakeRequest&, FakeConnection& c) {
    c.Write(FakeHttpServer::Response(200, "text/plain", "ok"));
  });
  HttpRequest req;
  req.method = "POST";
  req.url = server.Url("/p");
  // Two names that differ only in case must both go out and not be merged, and a header with an
  // empty value must still be sent.
  req.headers = {{"X-Twice", "1"}, {"x-twice", "2"}, {"X-Empty", ""}};
  req.body = Bytes(2'000'000, 'b');  // large enough for an Expect by default
  HttpResponse res;
  auto sent = Direct().Fetch(req, &res);
  ASSERT_EQ(sent.outcome, SendOutcome::kDone) << sent.failure.detail;
  FakeRequest got = server.requests().at(0);
  EXPECT_EQ(got.Count("x-twice"), 2);
  EXPECT_EQ(got.Count("x-empty"), 1);
  EXPECT_EQ(got.Count("content-type"), 0);
  EXPECT_EQ(got.Count("expect"), 0);
  EXPECT_EQ(got.body.size(), 2'000'000u);
}

TEST(HttpClientTest, HeadAnswersWithoutWaitingForABody) {
  FakeHttpServer server([](const FakeRequest&, FakeConnection& c) {
    // An answer to HEAD may state a length without sending a body. The connection stays open, so a
    // client that waited for the 999 bytes would hang until the server gave up.
    c.Write("HTTP/1.1 200 OK\r\nContent-Length: 999\r\nContent-Type: text/plain\r\n\r\n");
    c.WaitClosed(5000);
  });
  HttpRequest req{"HEAD", server.Url("/h"), {}, std::nullopt};
  HttpResponse res;
  auto sent = Direct().Fetch(req, &res);
  ASSERT_EQ(sent.outcome, SendOutcome::kDone);
  EXPECT_EQ(res.status, 200);
  EXPECT_TRUE(res.body.empty());
}

// A status line the library lets through without a code from 100 to 999
// fails the request; a well-formed one in another case still reads.
TEST(HttpClientTest, StatusLinesWithoutAValidCodeFailTheRequest) {
  struct Case {
    const char* head;
    int status;  // 0: the request must fail
  };
  // In the first head no blank parts 302 from the garbled version, 031 is below 100 and 2000 has
  // four digits. The literals are split after the hex escapes, which would otherwise take the
  // digits that follow as part of the escape.
  const Case cases[] = {
      {"HTTP/\xcf\xd1" "302 Found\r\n", 0},
      {"HTTP/h{t/1.1 031 Moved\r\n", 0},
      // A run of digits far too long for any code (a fuzzer's find).
      {"HTTP/\xca\xd1\xce\xdf" "307 3333333333333333333333333333333T\r\n", 0},
      {"HTTP/1.1 2000 OK\r\n", 0},
      {"HTtP/1.1 200 OK\r\n", 200},
      {"http/1.1 204 No Content\r\n", 204},
  };
  for (const Case& c : cases) {
    // A fresh server for each case, since the handler answers with the one head it captured.
    FakeHttpServer server([&](const FakeRequest&, FakeConnection& conn) {
      conn.Write(std::string(c.head) + "Content-Length: 0\r\n\r\n");
    });
    HttpResponse res;
    auto sent = Direct().Fetch({"GET", server.Url("/s"), {}, std::nullopt}, &res);
    if (c.status == 0) {
      EXPECT_EQ(sent.outcome, SendOutcome::kFailed) << c.head << " answered status " << res.status;
      // The failure belongs to the request stage, not to connecting or to the body: the server was
      // reached, but its answer could not be used.
      EXPECT_EQ(sent.failure.stage, FailureStage::kRequest) << c.head;
    } else {
      ASSERT_EQ(sent.outcome, SendOutcome::kDone) << c.head << sent.failure.detail;
      EXPECT_EQ(res.status, c.status) << c.head;
    }
  }
}

TEST(HttpClientTest, RedirectsGiveTheFinalHeadersAndStayOnHttp) {
  FakeHttpServer server([](const FakeRequest& r, FakeConnection& c) {
    if (r.target == "/start") {
      c.Write(FakeHttpServer::Response(302, "text/html", "moved", {"Location: /final", "X-Hop: 1"}));
    } else if (r.target == "/final") {
      c.Write(FakeHttpServer::Response(200, "text/plain", "landed"));
    } else if (r.target == "/to-file") {
      c.Write(FakeHttpServer::Response(301, "", "", {"Location: file:///etc/passwd"}));
    } else {
      // Any other path is sent on to /loop, which redirects to itself, so the request ends only
      // because the client limits the number of hops.
      c.Write(FakeHttpServer::Response(302, "", "", {"Location: /loop"}));
    }
  });
  HttpResponse res;
  ASSERT_EQ(Direct().Fetch({"GET", server.Url("/start"), {}, std::nullopt}, &res).outcome,
            SendOutcome::kDone);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(std::string(res.body.begin(), res.body.end()), "landed");
  // X-Hop came with the 302. Headers of an intermediate answer must not be mixed into those of the
  // final one.
  EXPECT_FALSE(FindHeader(res.headers, "x-hop"));

  for (const char* path : {"/to-file", "/loop"}) {
    HttpResponse bad;
    auto sent = Direct().Fetch({"GET", server.Url(path), {}, std::nullopt}, &bad);
    ASSERT_EQ(sent.outcome, SendOutcome::kFailed) << path;
    // A forbidden scheme and an endless loop give the same text, and it names the origin first
    // asked for, not the redirect's target.
    EXPECT_EQ(HttpErrorMessage(sent.failure, server.Url(path)),
              "HTTP redirect failed for http://127.0.0.1:" + std::to_string(server.port()))
        << path;
    EXPECT_TRUE(bad.body.empty()) << path;
  }
}

// A CA and a server certificate for 127.0.0.1, made with the openssl tool.
class TlsServer {
 public:
  // Makes the certificates, starts openssl as a child process and waits until it listens. Nothing
  // is thrown when a step fails, so a test has to check ready() before using the server.
  TlsServer() {
    std::string d = dir_.str();
    std::string script =
        "cd '" + d + "' && "
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
        "-keyout ca.key -out ca.pem -days 1 -subj '/CN=Orva Test CA' && "
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
        "-keyout srv.key -out srv.csr -subj '/CN=127.0.0.1' && "
        "printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\n' > ext && "
        "openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
        "-out srv.pem -days 1 -extfile ext";
    ok_ = std::system(("(" + script + ") >/dev/null 2>&1").c_str()) == 0;
    // Chosen before the fork, so that the child that listens and the parent that builds the URL
    // use the same port.
    port_ = orva::testing::ClosedPort();
    pid_ = fork();
    if (pid_ == 0) {
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0), dup2(null, 1), dup2(null, 2);
      std::string accept = "127.0.0.1:" + std::to_string(port_);
      execlp("openssl", "openssl", "s_server", "-accept", accept.c_str(), "-cert",
             (dir_ / "srv.pem").c_str(), "-key", (dir_ / "srv.key").c_str(), "-www", nullptr);
      // Reached only if openssl could not be started. _exit ends the child without running the
      // exit handlers or flushing the output buffers it inherited from the test process.
      _exit(127);
    }
    // Polls up to 300 times, 10 ms apart, so a server that does not come up costs about three
    // seconds.
    for (int i = 0; i < 300 && !Listening(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~TlsServer() {
    kill(pid_, SIGTERM);
    // Waits for the child to end, which also leaves no zombie. The temporary directory is removed
    // after this body, so the server is gone before its files are.
    waitpid(pid_, nullptr, 0);
  }
  bool ready() const { return ok_ && Listening(); }
  std::string ca() const { return (dir_ / "ca.pem").string(); }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  bool Listening() const { return orva::testing::PortListening(port_); }
  orva::testing::TempDir dir_;
  bool ok_ = false;
  int port_ = 0;
  pid_t pid_ = -1;
};

TEST(HttpClientTest, TlsIsVerifiedAndATestCaCanBeTrusted) {
  TlsServer server;
  ASSERT_TRUE(server.ready()) << "openssl could not make the test server";
  HttpResponse res;
  auto untrusted = Direct().Fetch({"GET", server.url(), {}, std::nullopt}, &res);
  ASSERT_EQ(untrusted.outcome, SendOutcome::kFailed);
  // The message names the origin without a path, so the slash at the end of the URL is taken off.
  EXPECT_EQ(HttpErrorMessage(untrusted.failure, server.url()),
            "HTTP connection failed for " + server.url().substr(0, server.url().size() - 1));

  TEST_TrustCaFile(server.ca());
  auto trusted = Direct().Fetch({"GET", server.url(), {}, std::nullopt}, &res);
  // Called before the assertions on purpose: a failing ASSERT leaves the test at once and would
  // skip this call, and the setting is not tied to one client.
  TEST_TrustCaFile("");
  ASSERT_EQ(trusted.outcome, SendOutcome::kDone) << trusted.failure.detail;
  EXPECT_EQ(res.status, 200);
}

TEST(HttpClientTest, HttpsOnlyClientsSendNothingOverHttp) {
  int requests = 0;
  FakeHttpServer server([&](const FakeRequest&, FakeConnection& c) {
    ++requests;
    c.Write(FakeHttpServer::Response(200, "text/plain", "plain"));
  });
  ClientOptions o;
  o.proxy.mode = ProxyMode::kDirect;
  o.https_only = true;
  HttpResponse res;
  auto sent = HttpClient(o).Fetch({"GET", server.Url("/m.json"), {}, std::nullopt}, &res);
  EXPECT_EQ(sent.outcome, SendOutcome::kFailed);
  // A failed outcome alone could also come after an exchange; the counter shows that no request
  // reached the server.
  EXPECT_EQ(requests, 0);
}

TEST(HttpClientTest, OnlyHttpAndHttpsAndValidPartsAreSent) {
  struct Case {
    HttpRequest req;
    // Tells whether the failure is tied to the URL. It is set even for the bad method, but not for
    // the two bad headers.
    bool concerns_url;
  } cases[] = {
      {{"GET", "file:///etc/passwd", {}, std::nullopt}, true},
      {{"GET", "gopher://127.0.0.1:1/", {}, std::nullopt}, true},
      {{"GET", "http://exa mple.com/", {}, std::nullopt}, true},
      {{"GE T", "http://127.0.0.1:1/", {}, std::nullopt}, true},
      {{"GET", "http://127.0.0.1:1/", {{"bad name", "v"}}, std::nullopt}, false},
      {{"GET", "http://127.0.0.1:1/", {{"x", "a\nb"}}, std::nullopt}, false},
  };
  for (const auto& c : cases) {
    HttpResponse res;
    auto sent = Direct().Fetch(c.req, &res);
    ASSERT_EQ(sent.outcome, SendOutcome::kFailed) << c.req.url;
    // Nothing needs to listen on port 1: these requests must fail while being built, before a
    // connection is tried.
    EXPECT_EQ(sent.failure.stage, FailureStage::kBuild) << c.req.url;
    EXPECT_EQ(sent.failure.concerns_url, c.concerns_url) << c.req.url;
  }
}

TEST(HttpClientTest, ErrorTextsByStage) {
  // The fields are the stage, whether it timed out, whether the URL is concerned, and a detail
  // text. This failure and the next differ only in the second field, which shows that a timeout
  // outranks the stage in the message.
  HttpFailure timeout{FailureStage::kConnect, true, true, ""};
  HttpFailure connect{FailureStage::kConnect, false, true, ""};
  HttpFailure header{FailureStage::kBuild, false, false, ""};
  // HttpErrorMessage reduces this to scheme and lower-case host: user, password, default port,
  // path and query are dropped. ClientFailureText drops the password and the default port but
  // keeps the user, path and query.
  const std::string url = "https://user:pw@Example.COM:443/v1?key=k";
  EXPECT_EQ(HttpErrorMessage(timeout, url), "HTTP request timed out for https://example.com");
  // No origin can be read from this text, so the "for" part is left out.
  EXPECT_EQ(HttpErrorMessage(connect, "::not a url"), "HTTP connection failed");
  EXPECT_EQ(WithEgress(HttpErrorMessage(connect, url), kEgressCustomProxy),
            "HTTP connection failed for https://example.com (egress: 自定义代理)");
  EXPECT_EQ(ClientFailureText(connect, url),
            "error sending request for url (https://user@example.com/v1?key=k)");
  // This failure does not concern the URL, so the text leaves it out although one is passed in.
  EXPECT_EQ(ClientFailureText(header, url), "builder error");
}

}  // namespace
}  // namespace orva::net
