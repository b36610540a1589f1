#include "base/gb18030.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>

#include <memory>

#include "base/utf8.h"

namespace orva::base {
namespace {

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

// A lone 0x80 becomes the euro sign, every other malformed sequence U+FFFD
// (ICU's own substitution for GB18030 would be U+001A).
void EuroOrReplacement(const void*, UConverterToUnicodeArgs* args, const char* units, int32_t length,
                       UConverterCallbackReason reason, UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close, clone: nothing to write
  static const UChar kEuro = 0x20AC, kFffd = 0xFFFD;
  bool euro = length == 1 && static_cast<unsigned char>(units[0]) == 0x80;
  *err = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, euro ? &kEuro : &kFffd, 1, 0, err);
}

}  // namespace

std::string DecodeGb18030(std::string_view bytes) {
  if (bytes.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> conv(ucnv_open("gb18030", &status));
  if (U_FAILURE(status) || !conv) return SanitizeUtf8(bytes);
  ucnv_setToUCallBack(conv.get(), EuroOrReplacement, nullptr, nullptr, nullptr, &status);
  // Each byte yields at most one character of at most three UTF-8 bytes; a
  // four-byte sequence yields one of four.
  std::string out(bytes.size() * 3 + 4, '\0');
  int32_t n = ucnv_toAlgorithmic(UCNV_UTF8, conv.get(), out.data(), static_cast<int32_t>(out.size()),
                                 bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status)) return SanitizeUtf8(bytes);
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace orva::base
