#include "capability/http_scope.h"

#include <charconv>

#include "net/url.h"
#include "base/text.h"

#ifndef ORVA_MAKER_MAIN_HOST
#define ORVA_MAKER_MAIN_HOST "www.maker.invalid"
#endif
#ifndef ORVA_MAKER_SECOND_HOST
#define ORVA_MAKER_SECOND_HOST "api.maker.invalid"
#endif
#ifndef ORVA_DREAMINA_STATIC_HOST
#define ORVA_DREAMINA_STATIC_HOST "static.dreamina.invalid"
#endif

namespace orva::capability {
namespace {

// The whole text must be a number. Five characters always fit an int, so 99999 parses and is then
// refused by the range test.
bool ReadPort(std::string_view text, int* port) {
  if (text.empty() || text.size() > 5) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *port);
  return ec == std::errc() && end == text.data() + text.size() && *port >= 0 && *port <= 65535;
}

}  // namespace

std::string UrlPattern::Text() const {
  std::string out = scheme + "://" + host;
  if (any_port) {
    out += ":*";
  } else if (port) {
    out += ":" + std::to_string(*port);
  }
  if (any_path) out += "/**";
  return out;
}

std::optional<UrlPattern> ParseUrlPattern(std::string_view text) {
  UrlPattern p;
  size_t sep = text.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  p.scheme = base::LowerAscii(text.substr(0, sep));
  if (p.scheme != "http" && p.scheme != "https") return std::nullopt;
  std::string_view rest = text.substr(sep + 3);
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  if (slash != std::string_view::npos) {
    if (rest.substr(slash) != "/**") return std::nullopt;
    p.any_path = true;
  }
  size_t colon = authority.rfind(':');
  std::string_view host = authority;
  if (colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    std::string_view port = authority.substr(colon + 1);
    if (port == "*") {
      p.any_port = true;
    } else {
      int n = 0;
      if (!ReadPort(port, &n)) return std::nullopt;
      // A port equal to the scheme's default is the default.
      if (n != (p.scheme == "https" ? 443 : 80)) p.port = n;
    }
  }
  // These characters rule out user names, bracketed IPv6 addresses and wildcards inside a host.
  if (host.empty() || host.find_first_of("@[]*/?#") != std::string_view::npos) return std::nullopt;
  p.host = base::LowerAscii(host);
  return p;
}

ScopeSites ConfiguredSites() {
  return {ORVA_MAKER_MAIN_HOST, ORVA_MAKER_SECOND_HOST, ORVA_DREAMINA_STATIC_HOST};
}

HttpScope HttpScope::ForSites(const ScopeSites& sites) {
  std::vector<UrlPattern> allow;
  for (const std::string& site : {sites.maker_main, sites.maker_second, sites.dreamina_static}) {
    // A site setting that is no host (empty or malformed) grants nothing.
    if (auto p = ParseUrlPattern("https://" + site + "/**")) allow.push_back(*p);
  }
  for (const char* text :
       {"http://localhost:*", "http://127.0.0.1:*", "http://localhost:*/**", "http://127.0.0.1:*/**"}) {
    // Dereferenced without a check because these literals fit the grammar; one added here must fit
    // it too.
    allow.push_back(*ParseUrlPattern(text));
  }
  return HttpScope(std::move(allow));
}

bool HttpScope::Allows(std::string_view url_text) const {
  auto url = net::ParseUrl(url_text);
  if (!url.ok()) return false;
  if (url->scheme != "http" && url->scheme != "https") return false;
  if (url->host_kind != net::HostKind::kDomain && url->host_kind != net::HostKind::kIpv4) return false;
  // The parser drops a port equal to the scheme's default, so "default" is
  // an absent port here.
  for (const UrlPattern& p : allow_) {
    if (p.scheme != url->scheme || p.host != url->host) continue;
    if (!p.any_port && p.port != url->port) continue;
    if (!p.any_path && !(url->path.empty() || url->path == "/")) continue;
    if (!p.any_path && (url->query || url->fragment)) continue;
    return true;
  }
  return false;
}

const HttpScope& ConfiguredHttpScope() {
  // Built once, on first use; initialising a function-local static is thread-safe in C++.
  static const HttpScope scope = HttpScope::ForSites(ConfiguredSites());
  return scope;
}

}  // namespace orva::capability
