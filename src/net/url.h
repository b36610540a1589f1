// URL parsing by the WHATWG URL Standard (absolute URLs only; no base URL),
// with the host's helpers built on it: origins and the loopback test.
// Pure functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orva::net {

// Which kind of host a URL carries.
enum class HostKind {
  kNone,    // no host at all (e.g. "mailto:x", "data:…")
  kEmpty,   // an empty host (e.g. "file:///etc")
  kDomain,  // a domain, lower case ASCII (IDNA applied)
  kIpv4,    // dotted-decimal text
  kIpv6,    // bracketed, compressed text, e.g. "[::1]"
  kOpaque,  // a non-special scheme's percent-encoded host
};

// One parsed URL, its parts already in serialised form.
struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  HostKind host_kind = HostKind::kNone;
  std::string host;           // serialised host ("" when none)
  std::optional<int> port;    // absent when missing or the scheme's default
  std::string path;           // "/a/b", or the opaque path
  bool opaque_path = false;
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  bool special() const;
  bool has_host() const { return host_kind != HostKind::kNone; }
  // The port to connect to: the explicit one, else the scheme's default.
  std::optional<int> EffectivePort() const;
  // The whole URL as text ("href").
  std::string Href() const;
  // The URL without its password, for texts shown to users.
  std::string HrefWithoutPassword() const;
};

// Why a text did not parse; the texts follow the standard's failure names.
inline constexpr const char kUrlMissingScheme[] = "relative URL without a base";

// Parses `input` as an absolute URL. Leading and trailing C0 controls and
// spaces are removed and tabs and newlines dropped, as the standard says.
Result<Url> ParseUrl(std::string_view input);

// The default port of a special scheme, or nothing.
std::optional<int> DefaultPort(std::string_view scheme);

// scheme "://" host [":" port], the port only when it is not the scheme's
// default; nothing when the text does not parse or has no host.
std::optional<std::string> UrlOrigin(std::string_view url_text);

// True for http(s) URLs whose host is "localhost" (ASCII case ignored), an
// IPv4 address 127.x.x.x or the IPv6 address ::1. Never fails.
bool IsLoopbackUrl(std::string_view url_text);

}  // namespace orva::net
