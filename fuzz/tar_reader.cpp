// The tar reader over any bytes: every entry it yields lies inside the
// archive, and reading stops (an end or an error) within the archive's
// own length in headers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "packs/protected_pack.h"
#include "packs/tar_reader.h"

using namespace orva::packs;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view archive(reinterpret_cast<const char*>(data), size);
  TarReader reader(archive);
  for (size_t steps = 0;; ++steps) {
    if (steps > size / 512 + 1) orva::fuzz::Fail("reader does not advance", std::to_string(steps));
    auto next = reader.Next();
    if (!next.ok() || !next->has_value()) break;
    const TarEntry& entry = **next;
    CheckPackEntryPath(entry.path);
    auto bytes = reader.ReadData(entry);
    if (!bytes.ok()) break;
    if (bytes->size() != entry.size || bytes->data() < archive.data() ||
        bytes->data() + bytes->size() > archive.data() + archive.size()) {
      orva::fuzz::Fail("entry data outside the archive", entry.path);
    }
  }
  ReadCoreManifest(archive);
  return 0;
}
