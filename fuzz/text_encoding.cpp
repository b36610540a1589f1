// Text-encoding detection and decoding. Properties: decoding never fails
// and always gives valid UTF-8; a UTF-8 text encoded in any of the five
// encodings decodes back to itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "files/text_encoding.h"
#include "fuzz_support.h"
#include "base/utf8.h"

using namespace orva::files;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  DetectTextEncoding(in);
  std::string text = DecodeText(in);
  if (!orva::base::IsValidUtf8(text)) orva::fuzz::Fail("decoded text is not UTF-8", std::string(in));
  std::string clean = orva::base::SanitizeUtf8(in);
  if (!orva::base::IsValidUtf8(clean)) orva::fuzz::Fail("sanitised text is not UTF-8", std::string(in));
  if (orva::base::IsValidUtf8(in) && clean != in) orva::fuzz::Fail("sanitising changed valid UTF-8", std::string(in));
  std::string(orva::base::TrimWhiteSpace(in));

  for (TextEncoding enc : {TextEncoding::kUtf8Bom, TextEncoding::kUtf16LeBom, TextEncoding::kUtf16BeBom,
                           TextEncoding::kGb18030, TextEncoding::kUtf8}) {
    std::vector<uint8_t> bytes = EncodeText(enc, clean);
    std::string back = DecodeText(bytes);
    // Plain UTF-8 and GB18030 carry no mark, so a text that itself starts
    // with a mark or reads as another encoding cannot come back; the
    // marked encodings must always.
    bool marked = enc == TextEncoding::kUtf8Bom || enc == TextEncoding::kUtf16LeBom || enc == TextEncoding::kUtf16BeBom;
    if (marked && back != clean) orva::fuzz::Fail("round trip through a marked encoding", clean);
    if (!marked && DetectTextEncoding(bytes) == enc && back != clean) orva::fuzz::Fail("round trip", clean);
  }
  return 0;
}
