// The pack opener. Inputs are sealed at fuzz time with a throwaway key set,
// so the fuzzer gets past the signature and cipher to the decompressor,
// the tar reader and the manifest. First byte: 0 the rest is a tar archive
// (compressed here), 1 the rest is the compressed stream itself, otherwise
// the rest is a whole pack file as read from disk.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "packs/pack_writer.h"
#include "packs/protected_pack.h"

using namespace orva::packs;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const PackSigningKeys keys = GeneratePackKeys();
  static const PackKind kind{"FZPK01", "fuzz"};
  static const PackKeys open_keys{keys.verify, keys.content};
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);

  std::string file;
  if (data[0] == 0) {
    auto stream = CompressArchive(rest, 1);
    if (!stream.ok()) return 0;
    file = SealPack(kind, *stream, keys);
  } else if (data[0] == 1) {
    file = SealPack(kind, rest, keys);
  } else {
    file.assign(rest);
  }
  auto pack = OpenProtectedPack(kind, file, open_keys);
  if (!pack.ok()) return 0;
  for (const auto& [path, bytes] : pack->files) {
    if (!CheckPackEntryPath(path).ok()) orva::fuzz::Fail("pack holds a bad path", path);
    if (bytes.size() > kEntryMaxBytes) orva::fuzz::Fail("entry above the limit", path);
  }
  if (pack->manifest.id != kind.label) orva::fuzz::Fail("manifest of another kind", pack->manifest.id);
  return 0;
}
