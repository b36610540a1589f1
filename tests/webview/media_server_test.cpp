/*
 * Drives a real MediaServer over HTTPS with curl and checks tokens, ranges, one-time offers,
 * clients that leave early and certificates. The server answers from the GLib main loop on the
 * test's thread, so a blocking curl call there would never be served. Fetch therefore sends
 * Request to a second thread and turns the loop until it ends. OnHeader and OnBody collect the
 * reply into an Answer, which the tests compare with the random content that SetUp wrote to disk.
 */
#include "webview/media_server.h"

#include <curl/curl.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <map>
#include <random>
#include <thread>

#include "support/temp_dir.h"

namespace orva::webview {
namespace {

namespace fs = std::filesystem;

struct Answer {
  // Stays 0 when no HTTP response arrived, for example after a failed TLS handshake.
  long status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string error;  // curl's, when the request failed
};

struct Sink {
  std::string* body;
  size_t stop_after;  // the client leaves once it has this many bytes
};

// Returning less than was delivered makes curl abort with a write error, which is how a client
// leaving early is played. The piece is appended before the check, so the body can end up longer
// than stop_after. With the default SIZE_MAX the limit is not reached.
size_t OnBody(char* data, size_t size, size_t n, void* out) {
  auto* sink = static_cast<Sink*>(out);
  sink->body->append(data, size * n);
  return sink->body->size() >= sink->stop_after ? 0 : size * n;
}

// Curl calls this once per header line: "Content-Length: 5" is stored as content-length with value
// 5. The status line and the closing blank line have no colon and are skipped, but their size must
// still be returned or curl would abort.
size_t OnHeader(char* data, size_t size, size_t n, void* out) {
  std::string line(data, size * n);
  size_t colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    // The cast to unsigned char matters because tolower is undefined for negative values.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    // For a value of nothing but blanks, find_last_not_of gives npos, and npos + 1 wraps to 0, so
    // the whole value is erased.
    value.erase(value.find_last_not_of("\r\n ") + 1);
    (*static_cast<std::map<std::string, std::string>*>(out))[name] = value;
  }
  return size * n;
}

// One request over TLS that trusts only `cert_pem`; certificate and host
// checks stay on.
Answer Request(const std::string& url, const std::string& method, const std::string& range,
               const std::string& cert_pem, size_t stop_after = SIZE_MAX) {
  Answer a;
  Sink sink{&a.body, stop_after};
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_blob ca{const_cast<char*>(cert_pem.data()), cert_pem.size(), CURL_BLOB_COPY};
  curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &ca);
  // Drops the default certificate directory, which would otherwise be trusted beside the blob.
  curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  if (method == "HEAD") {
    // HEAD needs this option: sent as a custom method, it would leave curl waiting for the body
    // that Content-Length announces.
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  curl_slist* headers = nullptr;
  if (!range.empty()) headers = curl_slist_append(headers, ("Range: " + range).c_str());
  // Curl does not copy the list, so it is freed only after the transfer. Without a range it is
  // null, which adds no headers.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &a.headers);
  // Also bounds the tests: FetchTrusting loops until the request returns, so a server that never
  // answers costs 20 seconds and not a hang.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  CURLcode rc = curl_easy_perform(curl);
  if (rc != CURLE_OK) a.error = curl_easy_strerror(rc);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &a.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return a;
}

class MediaServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_ / "works";
    fs::create_directories(root_);
    // Larger than a piece, so that whole answers are streamed in several.
    std::mt19937 gen(7);
    // Two full pieces and a partial third. The fixed seed makes the bytes the same in each run,
    // and random content reveals a piece sent twice or from a wrong offset.
    content_.resize(kMediaChunkBytes * 2 + 12345);
    for (char& c : content_) c = static_cast<char>(gen());
    // The non-ASCII letters, the space and the percent sign make the address depend on correct
    // encoding and decoding of the path.
    clip_ = root_ / "剪辑 1%.webm";
    std::ofstream(clip_, std::ios::binary) << content_;
    // Lies beside root_, not under it, so the scope does not cover it although the file exists.
    outside_ = dir_ / "private.webm";
    std::ofstream(outside_, std::ios::binary) << "secret";
    scope_->AllowRoot(root_);
    ASSERT_TRUE(server_.Start().ok());
  }

  // Runs the request on another thread while this one runs the main loop
  // that serves it.
  Answer Fetch(const std::string& url, const std::string& method = "GET", const std::string& range = "") {
    return FetchTrusting(server_.certificate_pem(), url, method, range);
  }
  Answer FetchTrusting(const std::string& pem, const std::string& url, const std::string& method,
                       const std::string& range, size_t stop_after = SIZE_MAX) {
    // The order on the worker thread matters: done is set before the wakeup. The other way round,
    // the loop could wake, still read false and block again in an iteration with nothing left to
    // end it.
    std::atomic<bool> done{false};
    auto result = std::async(std::launch::async, [&] {
      Answer a = Request(url, method, range, pem, stop_after);
      done = true;
      g_main_context_wakeup(nullptr);
      return a;
    });
    while (!done) g_main_context_iteration(nullptr, TRUE);
    return result.get();
  }

  std::string Size() const { return std::to_string(content_.size()); }

  // The pool and scope are declared before server_ because its initialiser uses them; destruction
  // runs in reverse, so the server goes before the pool.
  ipc::TaskPool pool_;
  std::shared_ptr<capability::AssetScope> scope_ = std::make_shared<capability::AssetScope>();
  MediaServer server_{scope_, pool_};
  orva::testing::TempDir dir_;
  fs::path root_, clip_, outside_;
  std::string content_;
};

TEST_F(MediaServerTest, ServesFilesOfTheScopeWithRangesOnlyWithTheToken) {
  const std::string clip = server_.AddressOf(clip_.string());
  ASSERT_EQ(clip.rfind("https://127.0.0.1:" + std::to_string(server_.port()) + "/", 0), 0u) << clip;
  std::string token_segment = clip.substr(0, clip.find('/', 8) + 1 + 64 + 1);
  std::string bare = clip.substr(token_segment.size());  // the encoded path
  std::string wrong_token = clip;
  // Changes only the token's last character, and always to a different one, so length and shape
  // stay valid.
  wrong_token[token_segment.size() - 2] = wrong_token[token_segment.size() - 2] == '0' ? '1' : '0';
  const std::string base = "https://127.0.0.1:" + std::to_string(server_.port());
  const uint64_t size = content_.size();
  // Range ends are inclusive: piece - 2 to piece + 2 is five bytes, two from the first piece and
  // three from the second.
  const uint64_t piece = kMediaChunkBytes;

  struct Case {
    const char* name;
    std::string url, method, range;
    long status;
    std::string body;
    std::map<std::string, std::string> headers;
    // Whether the request gets past the token and method checks. It is true for the 403, the 416
    // and the missing file as well, since those are refused only afterwards; a POST with the right
    // token is not counted.
    bool admitted;
  } cases[] = {
      {"first bytes", clip, "GET", "bytes=0-3", 206, content_.substr(0, 4),
       {{"content-range", "bytes 0-3/" + Size()}, {"content-type", "video/webm"}, {"accept-ranges", "bytes"}},
       true},
      {"across a piece boundary", clip, "GET", "bytes=" + std::to_string(piece - 2) + "-" + std::to_string(piece + 2),
       206, content_.substr(piece - 2, 5), {{"content-length", "5"}}, true},
      {"an open range, streamed whole", clip, "GET", "bytes=1000-", 206, content_.substr(1000),
       {{"content-range", "bytes 1000-" + std::to_string(size - 1) + "/" + Size()}}, true},
      {"the last bytes", clip, "GET", "bytes=-10", 206, content_.substr(size - 10), {}, true},
      {"no range: the whole file", clip, "GET", "", 200, content_, {{"content-length", Size()}}, true},
      {"HEAD", clip, "HEAD", "", 200, "",
       {{"content-length", Size()}, {"accept-ranges", "bytes"}, {"content-type", "video/webm"}}, true},
      {"HEAD of a range", clip, "HEAD", "bytes=10-19", 206, "",
       {{"content-length", "10"}, {"content-range", "bytes 10-19/" + Size()}}, true},
      {"past the end", clip, "GET", "bytes=" + Size() + "-", 416, "range not satisfiable",
       {{"content-range", "bytes */" + Size()}}, true},
      {"outside the scope", server_.AddressOf(outside_.string()), "GET", "bytes=0-0", 403,
       "asset not allowed: " + outside_.string(), {}, true},
      {"missing file", server_.AddressOf((root_ / "gone.webm").string()), "GET", "", 404,
       "asset not found: " + (root_ / "gone.webm").string(), {}, true},
      {"wrong token", wrong_token, "GET", "bytes=0-3", 404, "not found", {}, false},
      {"no token", base + "/" + bare, "GET", "", 404, "not found", {}, false},
      {"token alone", base + "/" + clip.substr(base.size() + 1, 64), "GET", "", 404, "not found", {}, false},
      {"other methods", clip, "POST", "", 405, "media requests must use GET", {{"allow", "GET, HEAD"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t before = server_.admitted();
    Answer a = Fetch(c.url, c.method, c.range);
    ASSERT_EQ(a.error, "");
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body.size(), c.body.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data; the
    // size check above gives the useful hint.
    EXPECT_TRUE(a.body == c.body);
    EXPECT_EQ(a.headers["access-control-allow-origin"], "app://localhost");
    // Indexing the map yields an empty string for a header that was not sent, so a missing one
    // fails here as a mismatch.
    for (const auto& [name, value] : c.headers) EXPECT_EQ(a.headers[name], value) << name;
    // A request without the token never reaches the files.
    EXPECT_EQ(server_.admitted() - before, c.admitted ? 1u : 0u);
  }
}

TEST_F(MediaServerTest, ServesAnOfferedAnswerOnceAndDropsItWhenUnfetched) {
  const std::string bytes = content_.substr(0, 3 * 1024 * 1024 / 2);
  const std::string url = server_.OfferBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  ASSERT_EQ(url.rfind("https://127.0.0.1:" + std::to_string(server_.port()) + "/raw-", 0), 0u) << url;

  std::string other = url;
  // A near miss must give 404 and leave the real offer in place, as must the HEAD after it; the
  // GET that follows still gets the bytes.
  other.back() = other.back() == '0' ? '1' : '0';
  EXPECT_EQ(Fetch(other).status, 404);
  EXPECT_EQ(Fetch(url, "HEAD").status, 405);
  Answer first = Fetch(url);
  EXPECT_EQ(first.status, 200) << first.error;
  EXPECT_EQ(first.headers["content-type"], "application/octet-stream");
  EXPECT_EQ(first.headers["access-control-allow-origin"], "app://localhost");
  EXPECT_TRUE(first.body == bytes);
  EXPECT_EQ(Fetch(url).status, 404);  // served once
  EXPECT_EQ(server_.pending_offers(), 0u);

  // Nobody fetches this offer, so its short lifetime must remove it. That happens from the main
  // loop, which is why the wait below turns the loop and does not sleep.
  const std::string late = server_.OfferBytes({1, 2, 3}, 10);
  EXPECT_EQ(server_.pending_offers(), 1u);
  while (server_.pending_offers() > 0) g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(Fetch(late).status, 404);
  // An offer whose server goes first leaves no timer behind to fire.
  {
    MediaServer gone{scope_, pool_};
    ASSERT_TRUE(gone.Start().ok());
    gone.OfferBytes({1}, 10);
  }
  // Sleeps 20 ms, past the lifetime of the offer made above, then drains the loop. A timer that
  // outlived its server would fire in that drain.
  g_usleep(20000);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

TEST_F(MediaServerTest, GoesOnServingAfterAClientLeavesMidBody) {
  // A fault of the server's own (a pause or unpause of a finished message)
  // ends the test.
  GLogLevelFlags fatal = g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK));
  // Setting the mask returns the old one, so the call above serves to read it. Criticals are added
  // to it here, and the old mask is put back at the end so that later tests are not affected.
  g_log_set_always_fatal(static_cast<GLogLevelFlags>(fatal | G_LOG_LEVEL_CRITICAL));
  const std::string clip = server_.AddressOf(clip_.string());
  for (int i = 0; i < 3; ++i) {
    // Leaves after about 1000 bytes, while the server still has pieces of the whole file to send.
    Answer left = FetchTrusting(server_.certificate_pem(), clip, "GET", "", 1000);
    EXPECT_EQ(left.error, "Failed writing received data to disk/application");
  }
  // Let the server notice the closed connections.
  for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
  Answer next = Fetch(clip, "GET", "bytes=-5");
  EXPECT_EQ(next.status, 206);
  EXPECT_TRUE(next.body == content_.substr(content_.size() - 5));
  g_log_set_always_fatal(fatal);
}

TEST_F(MediaServerTest, IsTrustedOnlyThroughItsOwnFreshCertificate) {
  const std::string clip = server_.AddressOf(clip_.string());
  // Without the server's certificate the client refuses it.
  Answer untrusted = FetchTrusting("", clip, "GET", "bytes=0-0");
  // Any error will do, as the wording depends on the TLS library; status 0 shows that no HTTP
  // answer was read.
  EXPECT_NE(untrusted.error, "");
  EXPECT_EQ(untrusted.status, 0);

  // Another start makes another certificate, port and token.
  MediaServer other(scope_, pool_);
  ASSERT_TRUE(other.Start().ok());
  EXPECT_NE(other.certificate_pem(), server_.certificate_pem());
  // Both servers are running, so they cannot share a port on the same address.
  EXPECT_NE(other.port(), server_.port());
  std::string mine = clip.substr(clip.find('/', 8));
  std::string theirs = other.AddressOf(clip_.string());
  // Both addresses name the same file, so what differs after the port is the token.
  EXPECT_NE(theirs.substr(theirs.find('/', 8)), mine);
  // Uses the other server's port and certificate with this server's path. The connection itself
  // succeeds, and the 404 comes from the foreign token alone.
  Answer crossed = FetchTrusting(other.certificate_pem(), "https://127.0.0.1:" + std::to_string(other.port()) + mine,
                                 "GET", "bytes=0-0");
  EXPECT_EQ(crossed.error, "");
  EXPECT_EQ(crossed.status, 404);
}

}  // namespace
}  // namespace orva::webview
