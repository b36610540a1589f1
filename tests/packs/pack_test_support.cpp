#include "pack_test_support.h"

#include <sodium.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "ipc/json.h"

namespace orva::packs::testing {
namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "orva-packs-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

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
  auto stream = compress_archive(tar, 3);
  if (!stream) throw std::runtime_error(stream.error());
  return seal_pack(kind, *stream, keys);
}

std::string QvPack(const std::string& version, const PackSigningKeys& keys,
                   const std::vector<std::pair<std::string, std::string>>& files) {
  auto all = files;
  all.emplace_back("SKILL.md", "# QV " + version + "\n");
  return SealArchive(PackKind{"PVQV01", "QV"}, ArchiveWith(ManifestJson("QV", version), all), keys);
}

template <size_t N>
static void Hex(const fs::path& path, std::array<uint8_t, N>* out) {
  const std::string text = ReadBytes(path);
  size_t len = 0;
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

PackKeys OpenKeys(const PackSigningKeys& k) { return PackKeys{k.verify, k.content}; }

void WriteBytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

static std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string Hostcall(const fs::path& resource_dir, const fs::path& exe_dir, const std::string& command,
                     const std::string& args_json) {
  const std::string line = std::string(ORVA_BUILD_DIR) + "/hostcall --resource-dir " +
                           Quote(resource_dir.string()) + " --exe-dir " + Quote(exe_dir.string()) +
                           " " + command + " " + Quote(args_json) + " 2>/dev/null";
  FILE* p = popen(line.c_str(), "r");
  if (!p) return "<popen failed>";
  std::string out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  pclose(p);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace orva::packs::testing
