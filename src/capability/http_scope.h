// The URL scope of the page's HTTP plug-in: an ordered list of allowed
// address patterns and nothing denied. A pattern names a scheme, an exact
// host, a port ("default", one number or any) and a path (the root only, or
// any path). The maker's two sites and the Dreamina static host are build
// settings; every other entry is plain http to "localhost" or "127.0.0.1".
// Pure and safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orva::capability {

inline constexpr const char kScopeRefusedPrefix[] = "url not allowed on the configured scope: ";

struct UrlPattern {
  std::string scheme;          // "http" or "https"
  std::string host;            // lower case
  bool any_port = false;       // "*"
  std::optional<int> port;     // none with any_port false: the scheme's default
  bool any_path = false;       // "/**"; false: the pattern ends at the port

  // The pattern as text: "http://127.0.0.1:*/**".
  std::string Text() const;
};

// Reads "scheme://host[:port|:*][/**]"; none for anything else.
std::optional<UrlPattern> ParseUrlPattern(std::string_view text);

// Host names of the sites in the scope; each may carry ":port".
struct ScopeSites {
  std::string maker_main;
  std::string maker_second;
  std::string dreamina_static;
};

// The sites this build was configured with (defaults under ".invalid").
ScopeSites ConfiguredSites();

class HttpScope {
 public:
  explicit HttpScope(std::vector<UrlPattern> allow) : allow_(std::move(allow)) {}

  // The seven entries, in order: the three https sites, then
  // "http://localhost:*", "http://127.0.0.1:*", "http://localhost:*/**" and
  // "http://127.0.0.1:*/**".
  static HttpScope ForSites(const ScopeSites& sites);

  const std::vector<UrlPattern>& patterns() const { return allow_; }

  // True when the address parses as an http(s) URL and matches an entry.
  bool Allows(std::string_view url) const;

 private:
  std::vector<UrlPattern> allow_;
};

// The scope of this build.
const HttpScope& ConfiguredHttpScope();

}  // namespace orva::capability
