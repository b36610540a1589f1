// Strict base64 and data URIs: decoding never crashes, whatever decodes
// re-encodes to the same text, and every byte string survives a round trip.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "files/data_uri.h"
#include "fuzz_support.h"
#include "base/base64.h"

namespace base = orva::base;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);

  auto decoded = base::Base64DecodeStrict(in);
  // Strict decoding accepts exactly the canonical encodings.
  if (decoded.ok() && base::Base64Encode(*decoded) != in) orva::fuzz::Fail("base64 not canonical", std::string(in));

  auto again = base::Base64DecodeStrict(base::Base64Encode(in));
  if (!again.ok() || *again != in) orva::fuzz::Fail("base64 round trip", std::string(in));

  orva::files::PercentDecode(in);
  orva::files::DecodeDataUri(in);
  std::string uri = "data:application/octet-stream;base64," + base::Base64Encode(in);
  auto payload = orva::files::DecodeDataUri(uri);
  if (!payload.ok() || *payload != in) orva::fuzz::Fail("data URI round trip", std::string(in));
  orva::files::MediaMimeSniff(in, in.substr(0, 5));
  return 0;
}
