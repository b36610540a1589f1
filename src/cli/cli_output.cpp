/*
 * Turns a tool's raw output into UTF-8 text, trying the strictest test first. Valid UTF-8 is
 * returned unchanged; otherwise a leading byte-order mark picks the charset and is cut off before
 * Decode converts the rest through ICU. Bytes with neither go to the GB18030 decoder.
 */
#include "cli/cli_output.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>

#include <vector>

#include "base/gb18030.h"
#include "base/text.h"
#include "base/utf8.h"

namespace orva::cli {
namespace {

// Writes U+FFFD for every malformed sequence, whatever the converter's own
// substitution character is (GB18030's would be U+001A).
void ReplaceWithFffd(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                     UConverterCallbackReason reason, UErrorCode* err) {
  // Later reasons are reset, close and clone notices, which carry no malformed bytes to replace.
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
  // Two units for each byte plus 16 spare: 10 bytes get room for 36.
  std::vector<UChar> units(bytes.size() * 2 + 16);
  err = U_ZERO_ERROR;
  int32_t n = ucnv_toUChars(conv, units.data(), static_cast<int32_t>(units.size()), bytes.data(),
                            static_cast<int32_t>(bytes.size()), &err);
  ucnv_close(conv);
  if (U_FAILURE(err)) return {};
  // A UTF-16 unit needs at most three UTF-8 bytes, so 10 units get 34 bytes.
  std::string out(static_cast<size_t>(n) * 3 + 4, '\0');
  int32_t len = 0;
  err = U_ZERO_ERROR;
  // A lone surrogate from broken UTF-16 becomes U+FFFD too.
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &len, units.data(), n, 0xFFFD, nullptr, &err);
  if (U_FAILURE(err)) return {};
  out.resize(static_cast<size_t>(len));
  return out;
}

}  // namespace

std::string DecodeCliOutput(std::string_view bytes) {
  if (bytes.empty()) return {};
  if (base::IsValidUtf8(bytes)) return std::string(bytes);
  if (bytes.size() >= 3 && base::StartsWith(bytes, "\xEF\xBB\xBF")) return Decode("UTF-8", bytes.substr(3));
  if (bytes.size() >= 2 && base::StartsWith(bytes, "\xFF\xFE")) return Decode("UTF-16LE", bytes.substr(2));
  if (bytes.size() >= 2 && base::StartsWith(bytes, "\xFE\xFF")) return Decode("UTF-16BE", bytes.substr(2));
  // The last resort, as GB18030 text has no mark to recognise here.
  return base::DecodeGb18030(bytes);
}

}  // namespace orva::cli
