/*
 * Builds pack files for the tests in layers: manifest JSON goes into a tar archive, the archive is
 * compressed, and the stream is sealed with a key set into one string. The archive layers do not
 * check their input, so a test can seal a wrong manifest or an odd entry and see how the opener
 * answers. Keys made by the build are read from hex files, and finished packs can be tried through
 * the hostcall tool.
 */
#include "pack_test_support.h"

#include <sodium.h>

#include <array>
#include <stdexcept>

#include "base/json.h"
#include "support/shell.h"

namespace orva::packs::testing {
namespace fs = std::filesystem;

std::string ManifestJson(const std::string& id, const std::string& version, const std::string& entry) {
  return Json{{"id", id},
              {"displayName", "测试包"},
              {"version", version},
              {"minAppVersion", "1.0.0"},
              {"entry", entry}}
      .dump();
}

std::string ArchiveWith(const std::string& manifest,
                        const std::vector<std::pair<std::string, std::string>>& files) {
  TarWriter tar;
  tar.Add(kManifestName, manifest);
  for (const auto& [path, data] : files) tar.Add(path, data);
  return tar.Finish();
}

std::string SealArchive(const PackKind& kind, const std::string& tar, const PackSigningKeys& keys) {
  auto stream = CompressArchive(tar, 3);
  // The helpers return plain strings, so a failure is thrown; gtest reports it as a failure of the
  // running test.
  if (!stream) throw std::runtime_error(stream.error());
  return SealPack(kind, *stream, keys);
}

std::string QvPack(const std::string& version, const PackSigningKeys& keys,
                   const std::vector<std::pair<std::string, std::string>>& files) {
  auto all = files;
  // Added after the caller's files. A list that already holds SKILL.md would give a repeated path,
  // which the opener refuses.
  all.emplace_back("SKILL.md", "# QV " + version + "\n");
  return SealArchive(PackKind{"PVQV01", "QV"}, ArchiveWith(ManifestJson("QV", version), all), keys);
}

template <size_t N>
static void Hex(const fs::path& path, std::array<uint8_t, N>* out) {
  const std::string text = ReadBytes(path);
  size_t len = 0;
  // Line breaks are skipped, other non-hex characters fail. The length test catches a short file,
  // which would leave the end of the key unset: N = 32 needs exactly 64 digits.
  if (sodium_hex2bin(out->data(), N, text.data(), text.size(), "\n", &len, nullptr) != 0 || len != N) {
    throw std::runtime_error("bad key file " + path.string());
  }
}

PackSigningKeys ProgramKeys(const std::string& kind) {
  const fs::path dir = ORVA_PACK_KEYS;
  PackSigningKeys k;
  Hex(dir / (kind + ".sign"), &k.sign);
  Hex(dir / (kind + ".verify"), &k.verify);
  Hex(dir / (kind + ".content"), &k.content);
  return k;
}

// Drops the signing key: opening a pack takes the verify and content keys alone.
PackKeys OpenKeys(const PackSigningKeys& k) { return PackKeys{k.verify, k.content}; }

std::string Hostcall(const fs::path& resource_dir, const fs::path& exe_dir, const std::string& command,
                     const std::string& args_json) {
  return ::orva::testing::RunHostcall(
      "", {"--resource-dir", resource_dir.string(), "--exe-dir", exe_dir.string(), command, args_json});
}

}  // namespace orva::packs::testing
