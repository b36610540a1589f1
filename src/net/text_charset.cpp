/*
 * Turns the bytes of a response body into UTF-8 text by its content type. DecodeBodyText asks
 * EncodingOfContentType for an encoding name, which comes from the charset parameter
 * (MimeCharsetParameter) looked up in the label table (EncodingForLabel), with UTF-8 as the
 * fallback at each step. DecodeWithEncoding then lets a byte order mark override that name and
 * picks the decoder: the base helpers for UTF-8 and the GB encodings, short special cases, or ICU
 * for the rest. No step reports an error; bad input ends as replacement characters or as sanitized
 * UTF-8.
 */
#include "net/text_charset.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <array>
#include <memory>
#include <unordered_map>

#include "base/gb18030.h"
#include "files/text_encoding.h"
#include "net/http_client.h"
#include "base/utf8.h"
#include "base/text.h"

namespace orva::net {
namespace {

struct LabelRow {
  const char* encoding;
  std::initializer_list<const char*> labels;
};

// The web's encoding labels (already trimmed and lower case).
const std::unordered_map<std::string, std::string>& LabelTable() {
  // Built on first use, which C++ makes safe when several threads arrive at once. The map is never
  // deleted, so references to it hold until the process ends.
  static const auto* table = [] {
    static const LabelRow rows[] = {
        {"UTF-8", {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"}},
        {"IBM866", {"866", "cp866", "csibm866", "ibm866"}},
        {"ISO-8859-2", {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2",
                        "iso_8859-2:1987", "l2", "latin2"}},
        {"ISO-8859-3", {"csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593", "iso_8859-3",
                        "iso_8859-3:1988", "l3", "latin3"}},
        {"ISO-8859-4", {"csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594", "iso_8859-4",
                        "iso_8859-4:1988", "l4", "latin4"}},
        {"ISO-8859-5", {"csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5", "iso88595",
                        "iso_8859-5", "iso_8859-5:1988"}},
        {"ISO-8859-6", {"arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic", "ecma-114",
                        "iso-8859-6", "iso-8859-6-e", "iso-8859-6-i", "iso-ir-127", "iso8859-6", "iso88596",
                        "iso_8859-6", "iso_8859-6:1987"}},
        {"ISO-8859-7", {"csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7", "iso-ir-126",
                        "iso8859-7", "iso88597", "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek"}},
        {"ISO-8859-8", {"csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8", "iso-8859-8-e", "iso-ir-138",
                        "iso8859-8", "iso88598", "iso_8859-8", "iso_8859-8:1988", "visual"}},
        {"ISO-8859-8-I", {"csiso88598i", "iso-8859-8-i", "logical"}},
        {"ISO-8859-10", {"csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6", "latin6"}},
        {"ISO-8859-13", {"iso-8859-13", "iso8859-13", "iso885913"}},
        {"ISO-8859-14", {"iso-8859-14", "iso8859-14", "iso885914"}},
        {"ISO-8859-15", {"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9"}},
        {"ISO-8859-16", {"iso-8859-16"}},
        {"KOI8-R", {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"}},
        {"KOI8-U", {"koi8-ru", "koi8-u"}},
        {"macintosh", {"csmacintosh", "mac", "macintosh", "x-mac-roman"}},
        {"windows-874", {"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"}},
        {"windows-1250", {"cp1250", "windows-1250", "x-cp1250"}},
        {"windows-1251", {"cp1251", "windows-1251", "x-cp1251"}},
        {"windows-1252", {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1",
                          "iso-ir-100", "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1",
                          "us-ascii", "windows-1252", "x-cp1252"}},
        {"windows-1253", {"cp1253", "windows-1253", "x-cp1253"}},
        {"windows-1254", {"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599",
                          "iso_8859-9", "iso_8859-9:1989", "l5", "latin5", "windows-1254", "x-cp1254"}},
        {"windows-1255", {"cp1255", "windows-1255", "x-cp1255"}},
        {"windows-1256", {"cp1256", "windows-1256", "x-cp1256"}},
        {"windows-1257", {"cp1257", "windows-1257", "x-cp1257"}},
        {"windows-1258", {"cp1258", "windows-1258", "x-cp1258"}},
        {"x-mac-cyrillic", {"x-mac-cyrillic", "x-mac-ukrainian"}},
        {"GBK", {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk", "iso-ir-58",
                 "x-gbk"}},
        {"gb18030", {"gb18030"}},
        {"Big5", {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}},
        {"EUC-JP", {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"}},
        {"ISO-2022-JP", {"csiso2022jp", "iso-2022-jp"}},
        {"Shift_JIS", {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j",
                       "x-sjis"}},
        {"EUC-KR", {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987",
                    "ks_c_5601-1989", "ksc5601", "ksc_5601", "windows-949"}},
        {"replacement", {"csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr",
                         "replacement"}},
        {"UTF-16BE", {"unicodefffe", "utf-16be"}},
        {"UTF-16LE", {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"}},
        {"x-user-defined", {"x-user-defined"}},
    };
    auto* map = new std::unordered_map<std::string, std::string>();
    for (const auto& row : rows) {
      for (const char* label : row.labels) map->emplace(label, row.encoding);
    }
    return map;
  }();
  return *table;
}

bool IsHttpWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// Form feed is the one difference between the two sets: it is trimmed around an encoding label but
// not inside a MIME type.
bool IsAsciiWhiteSpace(char c) { return IsHttpWhiteSpace(c) || c == '\f'; }

// Bytes from 0x80 up are allowed; control characters other than TAB, and DEL, make a parameter
// value invalid.
bool IsQuotedStringChar(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7F); }

// The converter ICU knows the encoding by; ISO-8859-8-I decodes as
// ISO-8859-8. GBK and gb18030 go to the host's GB18030 decoder.
const char* IcuName(const std::string& encoding) {
  static const std::unordered_map<std::string, const char*> names = {
      {"Big5", "Big5-HKSCS"},
      {"EUC-KR", "windows-949"},    {"Shift_JIS", "windows-31j"}, {"ISO-8859-8-I", "ISO-8859-8"},
      {"IBM866", "IBM866"},         {"x-mac-cyrillic", "x-mac-cyrillic"},
  };
  auto it = names.find(encoding);
  // An encoding without an entry, such as KOI8-R, is opened under its own name. That pointer
  // belongs to `encoding`, so the caller's string must outlive its use.
  return it != names.end() ? it->second : encoding.c_str();
}

// Every malformed or unmapped sequence becomes exactly U+FFFD (ICU's own
// substitution can be U+001A for some single-byte tables).
void ReplacementCallback(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                         UConverterCallbackReason reason, UErrorCode* err) {
  // The reasons above UCNV_IRREGULAR are reset, close and clone notices. They concern no input
  // bytes, so nothing may be written for them.
  if (reason > UCNV_IRREGULAR) return;
  static const UChar kReplacement[] = {0xFFFD};
  *err = U_ZERO_ERROR;
  // ICU enters the callback with the conversion error in *err. Unless it is cleared first, this
  // write does nothing and the conversion stops.
  ucnv_cbToUWriteUChars(args, kReplacement, 1, 0, err);
}

// Writes at most three bytes, so it holds only for code points up to U+FFFF; the caller here goes
// no higher than U+F7FF. U+F780 becomes EF 9E 80.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

std::string DecodeWithIcu(std::string_view bytes, const char* name) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, void (*)(UConverter*)> conv(ucnv_open(name, &status), ucnv_close);
  // A converter that ICU cannot open is no failure for the caller: the bytes are then read as
  // UTF-8.
  if (U_FAILURE(status) || !conv) return base::SanitizeUtf8(bytes);
  ucnv_setToUCallBack(conv.get(), ReplacementCallback, nullptr, nullptr, nullptr, &status);
  // Room for one UTF-16 unit per input byte and two spare. If the output outgrew it, ICU would
  // report an overflow and the check after the conversion would fall back to UTF-8.
  std::vector<UChar> u16(bytes.size() + 2);
  const char* src = bytes.data();
  UChar* dst = u16.data();
  status = U_ZERO_ERROR;
  // The `true` marks the end of the input, so a sequence cut off at the end, such as an odd last
  // byte in UTF-16, is reported to the callback instead of being silently held back.
  ucnv_toUnicode(conv.get(), &dst, u16.data() + u16.size(), &src, bytes.data() + bytes.size(), nullptr,
                 true, &status);
  if (U_FAILURE(status)) return base::SanitizeUtf8(bytes);
  std::unique_ptr<UConverter, void (*)(UConverter*)> utf8(ucnv_open("UTF-8", &status), ucnv_close);
  // Three bytes per UTF-16 unit is the worst case, as a surrogate pair needs four bytes for two
  // units. The extra byte leaves room for ICU's terminating NUL.
  std::string out(size_t(dst - u16.data()) * 3 + 1, '\0');
  int32_t n = ucnv_fromUChars(utf8.get(), out.data(), int32_t(out.size()), u16.data(),
                              int32_t(dst - u16.data()), &status);
  // Covers the opening of the UTF-8 converter as well: ICU calls do nothing once the status holds
  // a failure, so one check after both is enough.
  if (U_FAILURE(status)) return base::SanitizeUtf8(bytes);
  out.resize(size_t(n));
  return out;
}

}  // namespace

std::optional<std::string> EncodingForLabel(std::string_view label) {
  while (!label.empty() && IsAsciiWhiteSpace(label.front())) label.remove_prefix(1);
  while (!label.empty() && IsAsciiWhiteSpace(label.back())) label.remove_suffix(1);
  // Labels are stored in lower case, so the lookup ignores ASCII case: " Latin1 " gives
  // "windows-1252".
  auto it = LabelTable().find(base::LowerAscii(label));
  if (it == LabelTable().end()) return std::nullopt;
  return it->second;
}

// Checks type and subtype first, then walks the parameters. Without a "/", with a part that is not
// a token, or without any parameter there is no charset.
std::optional<std::string> MimeCharsetParameter(std::string_view text) {
  std::string_view s = base::TrimAscii(text, base::kHttpWhiteSpace);
  size_t slash = s.find('/');
  if (slash == std::string_view::npos || !IsHttpToken(s.substr(0, slash))) return std::nullopt;
  size_t pos = slash + 1;
  size_t semi = s.find(';', pos);
  std::string_view subtype =
      base::TrimAscii(s.substr(pos, semi == std::string_view::npos ? s.npos : semi - pos), base::kHttpWhiteSpace);
  if (!IsHttpToken(subtype)) return std::nullopt;
  if (semi == std::string_view::npos) return std::nullopt;
  pos = semi;
  std::optional<std::string> charset;
  // Each round starts with `pos` on a ";", and each path through the body leaves it on the next
  // ";" or at the end. A change must keep this, or the step below skips a wrong character.
  while (pos < s.size()) {
    ++pos;  // the ";"
    while (pos < s.size() && IsHttpWhiteSpace(s[pos])) ++pos;
    size_t name_end = pos;
    while (name_end < s.size() && s[name_end] != ';' && s[name_end] != '=') ++name_end;
    std::string name = base::LowerAscii(s.substr(pos, name_end - pos));
    pos = name_end;
    if (pos >= s.size()) break;
    // A parameter without "=" has no value and is passed over.
    if (s[pos] == ';') continue;
    ++pos;  // the "="
    std::string value;
    bool valid = true;
    if (pos < s.size() && s[pos] == '"') {
      ++pos;
      // Inside quotes a ";" belongs to the value and a backslash makes the next character literal.
      // A missing closing quote lets the value run to the end of the text; whatever follows a
      // closing quote is dropped up to the next ";".
      while (pos < s.size() && s[pos] != '"') {
        if (s[pos] == '\\' && pos + 1 < s.size()) ++pos;
        value += s[pos++];
      }
      while (pos < s.size() && s[pos] != ';') ++pos;
    } else {
      size_t end = s.find(';', pos);
      if (end == std::string_view::npos) end = s.size();
      value = std::string(base::TrimAscii(s.substr(pos, end - pos), base::kHttpWhiteSpace));
      pos = end;
      // An unquoted empty value does not use up the first place: "charset=;charset=gbk" yields
      // "gbk".
      if (value.empty()) continue;
    }
    for (unsigned char c : value) valid = valid && IsQuotedStringChar(c);
    // The first valid charset parameter counts; later ones never replace it.
    if (name == "charset" && valid && !charset) charset = value;
  }
  return charset;
}

std::string EncodingOfContentType(const std::optional<std::string>& content_type) {
  if (!content_type) return "UTF-8";
  for (unsigned char c : *content_type) {
    // One control or non-ASCII byte makes the whole header count as missing, even if its charset
    // part is readable.
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return "UTF-8";
  }
  auto charset = MimeCharsetParameter(*content_type);
  if (!charset) return "UTF-8";
  // The charset may be well formed and still unknown to the label table; that also means UTF-8.
  return EncodingForLabel(*charset).value_or("UTF-8");
}

std::string DecodeWithEncoding(std::string_view bytes, const std::string& encoding) {
  auto starts = [&](std::string_view bom) { return bytes.substr(0, bom.size()) == bom; };
  // The byte order mark is tested before the declared encoding and cut off, so it does not show up
  // in the text. FF FE 41 00 declared as GBK gives "A".
  if (starts("\xEF\xBB\xBF")) return base::SanitizeUtf8(bytes.substr(3));
  if (starts("\xFF\xFE")) return DecodeWithIcu(bytes.substr(2), "UTF-16LE");
  if (starts("\xFE\xFF")) return DecodeWithIcu(bytes.substr(2), "UTF-16BE");
  if (encoding == "UTF-8") return base::SanitizeUtf8(bytes);
  // These encodings are not decoded at all: a body of any length above zero becomes a single
  // U+FFFD.
  if (encoding == "replacement") return bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
  if (encoding == "x-user-defined") {
    std::string out;
    out.reserve(bytes.size() * 3);
    // ASCII stays as it is and the upper half moves to a private range: 0x80 becomes U+F780 and
    // 0xFF becomes U+F7FF. Each byte thus takes at most the three bytes reserved for it.
    for (unsigned char c : bytes) AppendUtf8(out, c < 0x80 ? c : 0xF780u + c - 0x80u);
    return out;
  }
  if (encoding == "GBK" || encoding == "gb18030") return base::DecodeGb18030(bytes);
  return DecodeWithIcu(bytes, IcuName(encoding));
}

std::string DecodeBodyText(std::string_view bytes, const std::optional<std::string>& content_type) {
  return DecodeWithEncoding(bytes, EncodingOfContentType(content_type));
}

}  // namespace orva::net
