/*
 * Turns an absolute URL text into a Url whose parts are already serialised, and answers origin and
 * loopback questions from that result. ParseUrl cuts the fragment, the query and then the
 * authority off the text; ParseAuthority hands the host to ParseHost, which settles on IPv6,
 * opaque, IPv4 or domain, and ParsePath resolves dot segments before JoinPath writes the path.
 * Href only joins stored parts, so escaping has to happen while parsing. The scheme must be known
 * first, because it decides which separators, encode sets, host rules and default port apply.
 */
#include "net/url.h"
#include "base/text.h"

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <vector>

namespace orva::net {
namespace {

constexpr const char kEmptyHost[] = "empty host";
constexpr const char kInvalidPort[] = "invalid port number";
constexpr const char kInvalidIpv4[] = "invalid IPv4 address";
constexpr const char kInvalidIpv6[] = "invalid IPv6 address";
constexpr const char kInvalidDomainChar[] = "invalid domain character";
constexpr const char kInvalidIdna[] = "invalid international domain name";

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Needs a character that IsHex accepts. Setting bit 0x20 folds upper case to lower, so 'B' (0x42)
// becomes 'b' (0x62) and gives 1 + 10 = 11.
int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}
// Percent-encode sets, each a superset of the one before.
enum class EncodeSet { kC0, kFragment, kQuery, kSpecialQuery, kPath, kUserinfo };

// Control and non-ASCII bytes are in all sets, so UTF-8 is escaped byte by byte: "é" becomes
// %C3%A9. "%" is in none of them, so escapes already present in the input pass through and are not
// encoded twice.
bool InSet(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::kC0:
      return false;
    case EncodeSet::kFragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::kQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::kSpecialQuery:
      return InSet(c, EncodeSet::kQuery) || c == '\'';
    // Builds on kQuery, not kSpecialQuery: an apostrophe stays as it is in a path, while the query
    // of a special URL turns it into %27.
    case EncodeSet::kPath:
      return InSet(c, EncodeSet::kQuery) || c == '?' || c == '^' || c == '`' || c == '{' ||
             c == '}';
    case EncodeSet::kUserinfo:
      return InSet(c, EncodeSet::kPath) || c == '/' || c == ':' || c == ';' || c == '=' ||
             c == '@' || (c >= '[' && c <= '^') || c == '|';
  }
  return false;
}

void AppendEncoded(std::string& out, std::string_view in, EncodeSet set) {
  static const char* digits = "0123456789ABCDEF";
  for (unsigned char c : in) {
    if (InSet(c, set)) {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    } else {
      out.push_back(char(c));
    }
  }
}

// A "%" without two hex digits after it is kept as it is, so this cannot fail. The result may hold
// any byte, including NUL, "/" or broken UTF-8, so callers must validate after decoding, not
// before.
std::string PercentDecode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && IsHex(in[i + 1]) && IsHex(in[i + 2])) {
      out.push_back(char(HexValue(in[i + 1]) * 16 + HexValue(in[i + 2])));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

bool IsSpecialScheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// --- IPv4 -------------------------------------------------------------------

// One IPv4 part: decimal, octal (leading 0) or hex (0x); nothing on failure.
std::optional<uint64_t> ParseIpv4Number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  // A bare "0x" counts as zero. A lone "0" is too short for the octal branch and is read as
  // decimal.
  if (s.empty()) return 0;
  uint64_t value = 0;
  for (char c : s) {
    int d;
    if (radix == 16 && IsHex(c)) d = HexValue(c);
    else if (radix == 10 && IsDigit(c)) d = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7') d = c - '0';
    else return std::nullopt;
    value = value * radix + d;
    // The cap is 2^40 - 256, and one more hex digit takes it to less than 2^44, so a part of any
    // length cannot wrap around and come back as a small, valid number.
    if (value > 0xFFFFFFFFull * 256) value = 0xFFFFFFFFull * 256;  // saturate; far out of range
  }
  return value;
}

// Returns at least one part, because the end of the text closes a part too: "" gives one empty
// part, and "1.2." gives "1", "2" and "". Callers rely on this when they use back(). The views
// point into `s`.
std::vector<std::string_view> SplitDots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '.') {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

bool EndsInNumber(std::string_view host) {
  auto parts = SplitDots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && IsDigit(c);
    if (digits) return true;
  }
  return ParseIpv4Number(last).has_value() && last.size() >= 2 && last[0] == '0' &&
         (last[1] == 'x' || last[1] == 'X');
}

Result<std::string> ParseIpv4(std::string_view host) {
  auto parts = SplitDots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return Err(kInvalidIpv4);
  std::vector<uint64_t> numbers;
  for (auto p : parts) {
    auto n = ParseIpv4Number(p);
    if (!n) return Err(kInvalidIpv4);
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return Err(kInvalidIpv4);
  }
  // The last part fills all the bytes the earlier parts leave over. With two parts the limit is 1
  // << 24, so "127.1" puts 1 in the low 24 bits and 127 in the top byte, giving 127.0.0.1. With
  // four parts the limit is 256.
  uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return Err(kInvalidIpv4);
  uint64_t ipv4 = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return std::to_string((ipv4 >> 24) & 255) + "." + std::to_string((ipv4 >> 16) & 255) + "." +
         std::to_string((ipv4 >> 8) & 255) + "." + std::to_string(ipv4 & 255);
}

// --- IPv6 -------------------------------------------------------------------

std::optional<std::array<uint16_t, 8>> ParseIpv6(std::string_view in) {
  std::array<uint16_t, 8> address{};
  int piece = 0;
  // Index of the piece after "::", or -1 while none was seen. `piece` is the next slot to fill;
  // "::" moves it on by one, since it stands for at least one zero piece.
  int compress = -1;
  size_t p = 0;
  // Reading past the end yields NUL, which is not a hex digit, ":" or ".", so lookahead needs no
  // bounds checks of its own.
  auto at = [&](size_t i) -> char { return i < in.size() ? in[i] : '\0'; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (p < in.size()) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      // With two "::" the length of each gap would be ambiguous.
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    int value = 0, length = 0;
    while (length < 4 && IsHex(at(p))) {
      value = value * 16 + HexValue(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The hex loop has already consumed the first decimal number, so go back and read it again
      // in base ten. The dotted form fills two pieces, hence the limit of 6 below.
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (p < in.size()) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) ++p;
          else return std::nullopt;
        }
        if (!IsDigit(at(p))) return std::nullopt;
        while (IsDigit(at(p))) {
          int n = at(p) - '0';
          // -1 means no digit was read yet. A 0 followed by another digit is refused, so "01" has
          // no reading here, unlike in ParseIpv4Number.
          if (ipv4_piece == -1) ipv4_piece = n;
          else if (ipv4_piece == 0) return std::nullopt;
          else ipv4_piece = ipv4_piece * 10 + n;
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two decimal numbers share one piece: 1 then 2 gives 1 * 0x100 + 2 = 0x0102. `piece`
        // moves on after the second and the fourth.
        address[piece] = uint16_t(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single ":" must be followed by something, so "1:" fails. In "1::" the second colon is
      // still unread here, and the top of the loop takes it as the compression.
      if (p >= in.size()) return std::nullopt;
    } else if (p < in.size()) {
      return std::nullopt;
    }
    address[piece] = uint16_t(value);
    ++piece;
  }
  if (compress != -1) {
    // Moves the pieces read after "::" to the end, last one first, leaving zeros in the gap. For
    // "1::2" the pieces are 1, 0, 2 with `compress` 2 and `piece` 3, so one swap exchanges slots 7
    // and 2.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string SerializeIpv6(const std::array<uint16_t, 8>& a) {
  // The first longest run of two or more zero pieces is compressed.
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = (j == i) ? i + 1 : j;
  }
  std::string out = "[";
  bool ignore0 = false;
  static const char* digits = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (best == i) {
      // An earlier piece has already written its own ":", so one more completes the "::". At index
      // 0 nothing came before and both are needed.
      out += (i == 0) ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string hex;
    uint16_t v = a[i];
    do {
      hex.insert(hex.begin(), digits[v & 15]);
      v >>= 4;
    } while (v);
    out += hex;
    if (i != 7) out += ":";
  }
  return out + "]";
}

// --- Hosts ------------------------------------------------------------------

bool ForbiddenHostChar(unsigned char c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' ||
         c == ':' || c == '<' || c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' ||
         c == ']' || c == '^' || c == '|';
}
bool ForbiddenDomainChar(unsigned char c) {
  return ForbiddenHostChar(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// Opened on first use and kept for the life of the process; the static initialiser makes
// concurrent first calls safe. A failed open is kept as null too, so names that need ICU go on
// failing, while plain ASCII names do not depend on it.
const UIDNA* Uts46() {
  static const UIDNA* idna = [] {
    UErrorCode err = U_ZERO_ERROR;
    UIDNA* p = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                   UIDNA_NONTRANSITIONAL_TO_ASCII |
                                   UIDNA_NONTRANSITIONAL_TO_UNICODE,
                               &err);
    return U_FAILURE(err) ? nullptr : p;
  }();
  return idna;
}

Result<std::string> DomainToAscii(const std::string& domain) {
  bool plain = true;
  for (unsigned char c : domain) plain = plain && c < 0x80;
  // ASCII names containing "xn--" still go through ICU, so that their punycode is validated.
  if (plain && base::LowerAscii(domain).find("xn--") == std::string::npos) {
    // ASCII without punycode labels maps to its lower case form.
    return base::LowerAscii(domain);
  }
  const UIDNA* idna = Uts46();
  if (!idna) return Err(kInvalidIdna);
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), int32_t(domain.size()), out.data(),
                                     int32_t(out.size()), &info, &err);
  if (U_FAILURE(err)) return Err(kInvalidIdna);
  // Hyphen placement and DNS lengths are not checked by the URL standard.
  const uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                           UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                           UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if (info.errors & ~ignored) return Err(kInvalidIdna);
  // `n` fits the buffer here: ICU reports one that is too small as an error, which U_FAILURE has
  // caught.
  out.resize(size_t(n));
  // Mapping can remove every character, for instance when the name is a lone soft hyphen.
  if (out.empty()) return Err(kInvalidIdna);
  return out;
}

struct Host {
  HostKind kind;
  std::string text;
};

// The order of the special branch matters. Decoding and IDNA mapping can both produce new
// characters, so the forbidden check and the IPv4 test must see their output: "a%2Fb" looks
// harmless as text but decodes to "a/b" and is refused. Non-special hosts are not decoded, only
// checked and escaped.
Result<Host> ParseHost(std::string_view input, bool special) {
  if (!input.empty() && input[0] == '[') {
    if (input.back() != ']') return Err(kInvalidIpv6);
    // The first character is "[" and the last is "]", so there are at least two and the
    // subtraction cannot wrap.
    auto a = ParseIpv6(input.substr(1, input.size() - 2));
    if (!a) return Err(kInvalidIpv6);
    return Host{HostKind::kIpv6, SerializeIpv6(*a)};
  }
  if (!special) {
    for (unsigned char c : input) {
      if (ForbiddenHostChar(c)) return Err(kInvalidDomainChar);
    }
    std::string out;
    AppendEncoded(out, input, EncodeSet::kC0);
    return Host{out.empty() ? HostKind::kEmpty : HostKind::kOpaque, out};
  }
  auto ascii = DomainToAscii(PercentDecode(input));
  if (!ascii.ok()) return ascii.take_error();
  for (unsigned char c : *ascii) {
    if (ForbiddenDomainChar(c)) return Err(kInvalidDomainChar);
  }
  if (EndsInNumber(*ascii)) {
    auto v4 = ParseIpv4(*ascii);
    if (!v4.ok()) return v4.take_error();
    return Host{HostKind::kIpv4, *v4};
  }
  return Host{HostKind::kDomain, *ascii};
}

// --- Paths ------------------------------------------------------------------

bool IsDoubleDot(std::string_view s) {
  std::string l = base::LowerAscii(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}
bool IsSingleDot(std::string_view s) {
  std::string l = base::LowerAscii(s);
  return l == "." || l == "%2e";
}
bool IsDriveLetter(std::string_view s, bool normalized) {
  return s.size() == 2 && IsAlpha(s[0]) && (s[1] == ':' || (!normalized && s[1] == '|'));
}
// Applies the segments of `input` (already cut at "?" and "#") to `segments`.
void ParsePath(std::string_view input, bool special, bool file,
               std::vector<std::string>& segments) {
  // Special schemes treat a backslash like a slash; for others it is ordinary path text.
  auto is_sep = [&](char c) { return c == '/' || (special && c == '\\'); };
  size_t start = 0;
  for (size_t i = 0; i <= input.size(); ++i) {
    if (i < input.size() && !is_sep(input[i])) continue;
    std::string_view raw = input.substr(start, i - start);
    bool last = i == input.size();
    if (IsDoubleDot(raw)) {
      // In a file URL ".." does not climb above the drive: "C:/../x" becomes "/C:/x". The strict
      // letter test suffices because "C|" was rewritten to "C:" when it was stored.
      bool keep_drive = file && segments.size() == 1 && IsDriveLetter(segments[0], true);
      if (!segments.empty() && !keep_drive) segments.pop_back();
      // A closing ".." or "." names a directory, so an empty segment keeps the final slash:
      // "a/b/.." leaves "a" and "", joined as "/a/".
      if (last) segments.emplace_back();
    } else if (IsSingleDot(raw)) {
      if (last) segments.emplace_back();
    } else {
      std::string seg;
      AppendEncoded(seg, raw, EncodeSet::kPath);
      if (file && segments.empty() && IsDriveLetter(seg, false)) seg[1] = ':';
      segments.push_back(std::move(seg));
    }
    start = i + 1;
  }
}

std::string JoinPath(const std::vector<std::string>& segments) {
  std::string out;
  for (const auto& s : segments) out += "/" + s;
  return out;
}

// Splits "authority" into userinfo, host and port and fills `url`.
Status ParseAuthority(std::string_view auth, bool special, Url& url) {
  // The last "@" ends the userinfo; earlier ones belong to it and are escaped, so "a@b@h" has the
  // user name "a%40b" and the host "h".
  size_t at = auth.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view info = auth.substr(0, at);
    size_t colon = info.find(':');
    AppendEncoded(url.username, info.substr(0, colon), EncodeSet::kUserinfo);
    if (colon != std::string_view::npos) {
      AppendEncoded(url.password, info.substr(colon + 1), EncodeSet::kUserinfo);
    }
    auth = auth.substr(at + 1);
  }
  // The port starts at the first ":" outside brackets.
  size_t colon = std::string_view::npos;
  bool in_brackets = false;
  for (size_t i = 0; i < auth.size(); ++i) {
    if (auth[i] == '[') in_brackets = true;
    else if (auth[i] == ']') in_brackets = false;
    else if (auth[i] == ':' && !in_brackets) {
      colon = i;
      break;
    }
  }
  std::string_view host_text = auth.substr(0, colon);
  if (host_text.empty()) {
    if (special) return Err(kEmptyHost);
    if (at != std::string_view::npos || colon != std::string_view::npos) return Err(kEmptyHost);
  }
  auto host = ParseHost(host_text, special);
  if (!host.ok()) return host.take_error();
  url.host_kind = host->kind;
  url.host = host->text;
  if (colon != std::string_view::npos) {
    std::string_view port = auth.substr(colon + 1);
    uint32_t value = 0;
    for (char c : port) {
      if (!IsDigit(c)) return Err(kInvalidPort);
      value = value * 10 + uint32_t(c - '0');
      // Tested after each digit, so `value` stays below 655,360 and a long run of digits cannot
      // overflow it.
      if (value > 65535) return Err(kInvalidPort);
    }
    if (!port.empty() && DefaultPort(url.scheme) != int(value)) url.port = int(value);
  }
  return Ok();
}

}  // namespace

bool Url::special() const { return IsSpecialScheme(scheme); }

std::optional<int> Url::EffectivePort() const { return port ? port : DefaultPort(scheme); }

std::optional<int> DefaultPort(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::string Url::Href() const {
  std::string out = scheme + ":";
  if (has_host()) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += host;
    if (port) out += ":" + std::to_string(*port);
  } else if (!opaque_path && path.size() > 1 && path[0] == '/' && path[1] == '/') {
    // Without a host, a path starting with "//" would be read back as an authority. "foo:/.//x"
    // has the path "//x", and the "/." written here keeps it a path when parsed again.
    out += "/.";
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::string Url::HrefWithoutPassword() const {
  Url copy = *this;
  copy.password.clear();
  return copy.Href();
}

Result<Url> ParseUrl(std::string_view input) {
  // Trim C0 controls and spaces; drop tabs and newlines anywhere.
  while (!input.empty() && (unsigned char)input.front() <= 0x20) input.remove_prefix(1);
  while (!input.empty() && (unsigned char)input.back() <= 0x20) input.remove_suffix(1);
  // `s`, `rest` and `query` are views into this copy, so it must stay alive and unchanged until
  // the end; the Url receives encoded copies.
  std::string text;
  text.reserve(input.size());
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') text.push_back(c);
  }
  std::string_view s = text;

  Url url;
  if (s.empty() || !IsAlpha(s[0])) return Err(kUrlMissingScheme);
  size_t i = 1;
  while (i < s.size() && (IsAlpha(s[i]) || IsDigit(s[i]) || s[i] == '+' || s[i] == '-' ||
                          s[i] == '.')) {
    ++i;
  }
  if (i >= s.size() || s[i] != ':') return Err(kUrlMissingScheme);
  url.scheme = base::LowerAscii(s.substr(0, i));
  std::string_view rest = s.substr(i + 1);
  const bool special = url.special();
  const bool file = url.scheme == "file";

  // Fragment and query come off the end first.
  size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    // Set even when nothing follows "#", so that Href gives the bare "#" back; the query does the
    // same for "?". Cutting the fragment first leaves a "?" inside it alone.
    url.fragment.emplace();
    AppendEncoded(*url.fragment, rest.substr(hash + 1), EncodeSet::kFragment);
    rest = rest.substr(0, hash);
  }
  size_t qmark = rest.find('?');
  std::optional<std::string_view> query;
  if (qmark != std::string_view::npos) {
    query = rest.substr(qmark + 1);
    rest = rest.substr(0, qmark);
  }
  auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };

  std::vector<std::string> segments;
  if (file) {
    url.host_kind = HostKind::kEmpty;
    if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
      rest.remove_prefix(2);
      size_t end = 0;
      while (end < rest.size() && !is_slash(rest[end])) ++end;
      std::string_view host_text = rest.substr(0, end);
      // `rest` is not advanced here, so the letter becomes the first path segment, and the host
      // stays empty.
      if (IsDriveLetter(host_text, false)) {
        // "file://C:/x": the drive letter starts the path.
      } else {
        if (!host_text.empty()) {
          auto host = ParseHost(host_text, true);
          if (!host.ok()) return host.take_error();
          if (host->text != "localhost") {
            url.host_kind = host->kind;
            url.host = host->text;
          }
        }
        rest.remove_prefix(end);
      }
    }
    if (!rest.empty() && is_slash(rest[0])) rest.remove_prefix(1);
    ParsePath(rest, true, true, segments);
    url.path = JoinPath(segments);
  } else if (special) {
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end])) ++end;
    auto st = ParseAuthority(rest.substr(0, end), true, url);
    if (!st.ok()) return st.take_error();
    rest.remove_prefix(end);
    if (!rest.empty()) rest.remove_prefix(1);
    ParsePath(rest, true, false, segments);
    url.path = JoinPath(segments);
  } else if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
    rest.remove_prefix(2);
    size_t end = rest.find('/');
    if (end == std::string_view::npos) end = rest.size();
    auto st = ParseAuthority(rest.substr(0, end), false, url);
    if (!st.ok()) return st.take_error();
    rest.remove_prefix(end);
    if (!rest.empty()) {
      ParsePath(rest.substr(1), false, false, segments);
      url.path = JoinPath(segments);
    }
  } else if (!rest.empty() && rest[0] == '/') {
    ParsePath(rest.substr(1), false, false, segments);
    url.path = JoinPath(segments);
  } else {
    // No slash after the scheme means no segments: dots are not resolved, and "mailto:a/../b"
    // keeps its path.
    url.opaque_path = true;
    AppendEncoded(url.path, rest, EncodeSet::kC0);
  }

  if (query) {
    url.query.emplace();
    AppendEncoded(*url.query, *query, special ? EncodeSet::kSpecialQuery : EncodeSet::kQuery);
  }
  return url;
}

// User name and password are left out. File URLs without a host give nothing, as their host kind
// is kEmpty.
std::optional<std::string> UrlOrigin(std::string_view url_text) {
  auto url = ParseUrl(url_text);
  if (!url.ok() || !url->has_host() || url->host_kind == HostKind::kEmpty) return std::nullopt;
  std::string out = url->scheme + "://" + url->host;
  if (url->port) out += ":" + std::to_string(*url->port);
  return out;
}

bool IsLoopbackUrl(std::string_view url_text) {
  auto url = ParseUrl(url_text);
  if (!url.ok()) return false;
  if (url->scheme != "http" && url->scheme != "https") return false;
  switch (url->host_kind) {
    case HostKind::kDomain:
      return url->host == "localhost";  // domains are already lower case
    case HostKind::kIpv4:
      return url->host.rfind("127.", 0) == 0;
    case HostKind::kIpv6:
      return url->host == "[::1]";
    default:
      return false;
  }
}

}  // namespace orva::net
