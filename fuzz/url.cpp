// The URL parser. Properties: parsing never crashes; a parsed URL's
// serialisation parses to the same URL; the origin and the loopback verdict
// agree with the parsed parts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "net/url.h"

using namespace orva::net;

namespace {

// Compares the parsed parts one by one, so two URLs that print alike but were split differently
// still count as different.
bool Same(const Url& a, const Url& b) {
  return a.scheme == b.scheme && a.username == b.username && a.password == b.password &&
         a.host_kind == b.host_kind && a.host == b.host && a.port == b.port && a.path == b.path &&
         a.opaque_path == b.opaque_path && a.query == b.query && a.fragment == b.fragment;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto url = ParseUrl(in);
  bool loopback = IsLoopbackUrl(in);
  auto origin = UrlOrigin(in);
  if (!url.ok()) {
    // Without a parsed URL there must be neither a loopback verdict nor an origin.
    if (loopback || origin) orva::fuzz::Fail("verdict for a text that does not parse", std::string(in));
    return 0;
  }
  std::string href = url->Href();
  auto again = ParseUrl(href);
  if (!again.ok()) orva::fuzz::Fail("own serialisation does not parse", std::string(in) + " -> " + href);
  // Serialising must settle after one pass: the second parse gives equal parts and prints the same
  // text again.
  if (!Same(*url, *again) || again->Href() != href) {
    orva::fuzz::Fail("own serialisation parses differently", std::string(in) + " -> " + href + " -> " + again->Href());
  }
  // The first verdict came from the raw input, this one from its serialised form; both spellings
  // must agree.
  if (IsLoopbackUrl(href) != loopback) orva::fuzz::Fail("loopback verdict changes", std::string(in));
  if (UrlOrigin(href) != origin) orva::fuzz::Fail("origin changes", std::string(in));
  if (loopback && url->scheme != "http" && url->scheme != "https") orva::fuzz::Fail("loopback without http(s)", std::string(in));
  if (origin && url->host.empty()) orva::fuzz::Fail("origin without a host", std::string(in));
  if (origin && origin->rfind(url->scheme + "://", 0) != 0) orva::fuzz::Fail("origin scheme", std::string(in));
  // The result is dropped; only a crash inside the call would show.
  url->HrefWithoutPassword();
  return 0;
}
