#include "cli/cli_output.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>

#include <vector>

#include "files/gb18030.h"

namespace orva::cli {
namespace {

// Writes U+FFFD for every malformed sequence, whatever the converter's own
// substitution character is (GB18030's would be U+001A).
void ReplaceWithFffd(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                     UConverterCallbackReason reason, UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;
  static const UChar kReplacement[] = {0xFFFD};
  *err = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, kReplacement, 1, 0, err);
}

std::string Decode(const char* charset, std::string_view bytes) {
  if (bytes.empty()) return {};
  UErrorCode err = U_ZERO_ERROR;
  UConverter* conv = ucnv_open(charset, &err);
  if (U_FAILURE(err)) return std::string(bytes.size(), '?');
  ucnv_setToUCallBack(conv, ReplaceWithFffd, nullptr, nullptr, nullptr, &err);
  std::vector<UChar> units(bytes.size() * 2 + 16);
  err = U_ZERO_ERROR;
  int32_t n = ucnv_toUChars(conv, units.data(), static_cast<int32_t>(units.size()), bytes.data(),
                            static_cast<int32_t>(bytes.size()), &err);
  ucnv_close(conv);
  if (U_FAILURE(err)) return {};
  std::string out(static_cast<size_t>(n) * 3 + 4, '\0');
  int32_t len = 0;
  err = U_ZERO_ERROR;
  // A lone surrogate from broken UTF-16 becomes U+FFFD too.
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &len, units.data(), n, 0xFFFD, nullptr, &err);
  if (U_FAILURE(err)) return {};
  out.resize(static_cast<size_t>(len));
  return out;
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size(), i = 0;
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (i + len > n) return false;
    if (p[i + 1] < lo || p[i + 1] > hi) return false;
    for (size_t k = 2; k < len; ++k) {
      if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
    }
    i += len;
  }
  return true;
}

std::string decode_cli_output(std::string_view bytes) {
  if (bytes.empty()) return {};
  if (IsValidUtf8(bytes)) return std::string(bytes);
  if (bytes.size() >= 3 && StartsWith(bytes, "\xEF\xBB\xBF")) return Decode("UTF-8", bytes.substr(3));
  if (bytes.size() >= 2 && StartsWith(bytes, "\xFF\xFE")) return Decode("UTF-16LE", bytes.substr(2));
  if (bytes.size() >= 2 && StartsWith(bytes, "\xFE\xFF")) return Decode("UTF-16BE", bytes.substr(2));
  return files::decode_gb18030(bytes);
}

}  // namespace orva::cli
