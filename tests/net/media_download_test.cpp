// gated_download_data_uri through the real dispatcher (and once through
// the hostcall program) against loopback fakes started by each test.
#include "net/media_download.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <thread>

#include "files/data_uri.h"
#include "support/fake_http.h"
#include "net/gated_fetch.h"
#include "net/host_harness.h"
#include "base/base64.h"

namespace orva::net {
namespace {

using orva::testing::FakeConnection;
using orva::testing::FakeHttpServer;
using orva::testing::FakeRequest;
using orva::testing::HostHarness;

const std::string kPng("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);

Json Args(const std::string& url, Json extra = Json::object()) {
  Json args{{"url", url}};
  for (const auto& [k, v] : extra.items()) args[k] = v;
  return args;
}

struct LimitsScope {
  GatewayLimits saved = CurrentGatewayLimits();
  explicit LimitsScope(const GatewayLimits& limits) { TEST_SetGatewayLimits(limits); }
  ~LimitsScope() { TEST_SetGatewayLimits(saved); }
};

TEST(MediaDownloadTest, MimeTypeBySignatureThenHeader) {
  struct Case {
    std::string body, type, mime;
  } cases[] = {
      {kPng, "text/plain", "image/png"},
      {"\xFF\xD8\xFFxx", "image/png", "image/jpeg"},
      {"GIF89a", "text/plain", "image/gif"},
      {"GIF87a", "", "image/gif"},
      {std::string("RIFF\0\0\0\0WEBPVP8 ", 16), "", "image/webp"},
      {"\xFF\xD8", "Image/PNG; q=1", "image/png"},  // too short for the JPEG signature
      {"????", " image/ ", "image/"},
      {"????", "application/octet-stream", "image/jpeg"},
      {"????", "image", "image/jpeg"},
      {std::string("\x89PNG\r\n\x1A", 7), "", "image/jpeg"},  // one byte short
  };
  for (const auto& c : cases) EXPECT_EQ(ImageMimeOfDownload(c.body, c.type), c.mime) << c.type;
}

TEST(MediaDownloadTest, StatusErrorText) {
  EXPECT_EQ(DownloadStatusError(403, "https://Cdn.Example.com:443/a?b=c", " quota ", "Access\n  denied"),
            "Media download failed with status 403 for https://cdn.example.com (quota): Access denied");
  EXPECT_EQ(DownloadStatusError(404, "http://127.0.0.1:8/x", std::nullopt, " \n "),
            "Media download failed with status 404 for http://127.0.0.1:8");
  EXPECT_EQ(DownloadStatusError(500, "not a url", "  ", ""), "Media download failed with status 500 for unknown origin");
  std::string han;
  for (int i = 0; i < 500; ++i) han += "错";
  std::string text = DownloadStatusError(500, "http://h/", std::nullopt, han);
  std::string prefix = "Media download failed with status 500 for http://h: ";
  ASSERT_EQ(text.rfind(prefix, 0), 0u);
  EXPECT_EQ(text.size() - prefix.size(), 160u * 3);  // 160 characters
}

TEST(MediaDownloadTest, AnswersDataUrisAndTheSizeLimit) {
  std::string exact(kMaxDownloadBytes, 'x');
  std::string over(kMaxDownloadBytes + 1, 'x');
  FakeHttpServer server([&](const FakeRequest& r, FakeConnection& c) {
    if (r.target == "/png") c.Write(FakeHttpServer::Response(200, "text/plain", kPng));
    else if (r.target == "/exact") c.Write(FakeHttpServer::Response(200, "image/webp", exact));
    else if (r.target == "/over") c.Write(FakeHttpServer::Response(200, "image/webp", over));
    else if (r.target == "/empty") c.Write(FakeHttpServer::Response(200, "image/png", ""));
    else c.Write(FakeHttpServer::Response(200, "application/octet-stream", "????"));
  });
  HostHarness host;
  auto png = host.Call("gated_download_data_uri", Args(server.Url("/png")));
  ASSERT_FALSE(png.is_error()) << png.error();
  EXPECT_EQ(png.value(), "data:image/png;base64," + base::Base64Encode(kPng));
  EXPECT_EQ(server.requests().at(0).Header("user-agent"), "kestrelpalvo-desktop/1.0");

  auto whole = host.Call("gated_download_data_uri", Args(server.Url("/exact")));
  ASSERT_FALSE(whole.is_error()) << whole.error();
  EXPECT_EQ(whole.value().get<std::string>().size(),
            std::string("data:image/webp;base64,").size() + (kMaxDownloadBytes / 3) * 4);
  EXPECT_EQ(host.Call("gated_download_data_uri", Args(server.Url("/over"))).error(), "image too large");
  EXPECT_EQ(host.Call("gated_download_data_uri", Args(server.Url("/empty"))).error(), "empty image download");
  EXPECT_EQ(host.Call("gated_download_data_uri", Args(server.Url("/odd"))).value(),
            "data:image/jpeg;base64,Pz8/Pw==");
}

TEST(MediaDownloadTest, ErrorStatusesCarryADecodedExcerpt) {
  // "下载失败：额度不足" in GBK, with a line break inside.
  const std::string gbk = "\xCF\xC2\xD4\xD8\xCA\xA7\xB0\xDC\xA3\xBA\r\n  \xB6\xEE\xB6\xC8\xB2\xBB\xD7\xE3";
  FakeHttpServer server([&](const FakeRequest& r, FakeConnection& c) {
    if (r.target == "/gbk") {
      c.Write(FakeHttpServer::Response(404, "text/plain; charset=gbk", gbk));
    } else if (r.target == "/huge") {
      // A large error page is read only as far as the excerpt needs.
      c.Write("HTTP/1.1 502 Bad Gateway\r\nX-Tengine-Error: denied by policy\r\n\r\n" + std::string(100'000, 'e'));
      c.WaitClosed(5000);
    } else {
      c.Write(FakeHttpServer::Response(404, "", ""));
    }
  });
  HostHarness host;
  std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
  EXPECT_EQ(host.Call("gated_download_data_uri", Args(server.Url("/gbk"))).error(),
            "Media download failed with status 404 for " + origin + ": 下载失败： 额度不足");
  EXPECT_EQ(host.Call("gated_download_data_uri", Args(server.Url("/none"))).error(),
            "Media download failed with status 404 for " + origin);
  EXPECT_EQ(host.Call("gated_download_data_uri", Args(server.Url("/huge"))).error(),
            "Media download failed with status 502 for " + origin + " (denied by policy): " + std::string(160, 'e'));
}

TEST(MediaDownloadTest, RefusedAddressesAndProxies) {
  HostHarness host;
  EXPECT_EQ(host.Call("gated_download_data_uri", Args("file:///etc/passwd")).error(), "HTTP request build failed");
  EXPECT_EQ(host.Call("gated_download_data_uri", Args("not a url")).error(), "HTTP request build failed");
  EXPECT_EQ(host.Call("gated_download_data_uri", Args("ftp://127.0.0.1/x")).error(), "HTTP request build failed for ftp://127.0.0.1");
  // A proxy that cannot be read; the id is free again afterwards.
  auto bad = host.Call("gated_download_data_uri",
                       Args("http://10.255.255.1/a.png", {{"proxy", "ftp://p:1"}, {"requestId", "bad-proxy"}}));
  EXPECT_EQ(bad.error(), "HTTP proxy configuration invalid");
  EXPECT_EQ(RequestRegistry::Global().TEST_size(), 0u);

  // A loopback address ignores any proxy, even one that would fail.
  FakeHttpServer server([](const FakeRequest&, FakeConnection& c) {
    c.Write(FakeHttpServer::Response(200, "image/gif", "GIF89a"));
  });
  std::string dead_proxy = "127.0.0.1:" + std::to_string(orva::testing::ClosedPort());
  auto direct = host.Call("gated_download_data_uri", Args(server.Url("/g"), {{"proxy", dead_proxy}}));
  EXPECT_EQ(direct.value(), "data:image/gif;base64,R0lGODlh");
}

TEST(MediaDownloadTest, ConnectionFailureIsRetriedOnceAndCancelEndsThePause) {
  HostHarness host;
  std::string url = "http://127.0.0.1:" + std::to_string(orva::testing::ClosedPort()) + "/a.png";
  {
    LimitsScope fast({.retry_delay = std::chrono::milliseconds(50)});
    EXPECT_EQ(host.Call("gated_download_data_uri", Args(url)).error(),
              "HTTP connection failed for " + url.substr(0, url.size() - 6));
  }
  LimitsScope slow({.retry_delay = std::chrono::milliseconds(60'000)});
  auto pending = host.Start("gated_download_data_uri", Args(url, {{"requestId", " pause "}}));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  host.Call("cancel_gated_fetch", {{"requestId", " pause "}});  // the id as given, blanks included
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(pending.get().error(), "REQUEST_CANCELLED");
}

TEST(MediaDownloadTest, CancelStopsABodyAndIdsFollowTheRegistry) {
  std::promise<bool> closed;
  FakeHttpServer server([&](const FakeRequest& r, FakeConnection& c) {
    if (r.target == "/slow") {
      c.Write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 1000\r\n\r\n" + kPng);
      closed.set_value(c.WaitClosed(5000));
    } else {
      c.Write(FakeHttpServer::Response(200, "image/png", kPng));
    }
  });
  HostHarness host;
  auto pending = host.Start("gated_download_data_uri", Args(server.Url("/slow"), {{"requestId", "dl-x"}}));
  ASSERT_TRUE(server.WaitRequests(1, 5000));
  // The same id while it runs is refused; the running download goes on.
  EXPECT_EQ(host.Call("gated_download_data_uri", Args(server.Url("/fast"), {{"requestId", "dl-x"}})).error(),
            "DUPLICATE_REQUEST_ID: dl-x");
  host.Call("cancel_gated_fetch", {{"requestId", "dl-x"}});
  EXPECT_EQ(pending.get().error(), "REQUEST_CANCELLED");
  EXPECT_TRUE(closed.get_future().get());
  EXPECT_FALSE(host.Call("gated_download_data_uri", Args(server.Url("/fast"), {{"requestId", "dl-x"}})).is_error());

  // A cancel that comes first stops the download before any connection.
  size_t before = server.requests().size();
  host.Call("cancel_gated_fetch", {{"requestId", "early"}});
  EXPECT_EQ(host.Call("gated_download_data_uri", Args(server.Url("/fast"), {{"requestId", "early"}})).error(),
            "REQUEST_CANCELLED");
  EXPECT_EQ(server.requests().size(), before);

  // Without an id (or a blank one) each download gets its own "dl-" id.
  auto a = host.Start("gated_download_data_uri", Args(server.Url("/fast"), {{"requestId", "  "}}));
  auto b = host.Start("gated_download_data_uri", Args(server.Url("/fast"), {{"requestId", nullptr}}));
  EXPECT_FALSE(a.get().is_error());
  EXPECT_FALSE(b.get().is_error());
  EXPECT_EQ(DefaultDownloadId().rfind("dl-", 0), 0u);
  EXPECT_NE(DefaultDownloadId(), DefaultDownloadId());
}

TEST(MediaDownloadTest, ThroughTheHostcallProgram) {
  FakeHttpServer server([](const FakeRequest&, FakeConnection& c) {
    c.Write(FakeHttpServer::Response(200, "text/plain", kPng));
  });
  std::string command = std::string(ORVA_BUILD_DIR) + "/hostcall gated_download_data_uri '{\"url\":\"" +
                        server.Url("/a.png") + "\"}'";
  FILE* out = popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string text;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, out)) text.append(buf, n);
  EXPECT_EQ(pclose(out), 0);
  EXPECT_EQ(text, "OK \"data:image/png;base64," + base::Base64Encode(kPng) + "\"\n");
}

}  // namespace
}  // namespace orva::net
