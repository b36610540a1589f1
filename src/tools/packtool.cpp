// packtool: makes and checks protected pack files.
//
//   packtool keygen --out DIR
//       Writes a key set for each pack kind (qv, velmor) into DIR, unless it
//       is there already: <kind>.sign (secret), <kind>.verify, <kind>.content
//       (secret), each as hex text.
//   packtool keys-source --keys DIR --out FILE
//       Writes the C++ source that gives the program its verifying and
//       content keys (rewritten only when it changes).
//   packtool build --kind qv|velmor --keys DIR --in FOLDER --out FILE [--level N]
//       Packs FOLDER (with its .qv-manifest.json) into a signed pack file and
//       opens the result again with the program's opener before writing it.
//   packtool verify --kind qv|velmor --keys DIR FILE
//   packtool list --kind qv|velmor --keys DIR FILE
//       Opens FILE with the program's opener; prints the manifest, or every
//       file with its size.
#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "packs/pack_writer.h"
#include "packs/protected_pack.h"
#include "packs/tar_writer.h"

namespace fs = std::filesystem;
using namespace orva;
using namespace orva::packs;

namespace {

const char* const kKinds[] = {"qv", "velmor"};

int Fail(const std::string& text) {
  std::cerr << "packtool: " << text << "\n";
  return 1;
}

Result<PackKind> KindOf(const std::string& name) {
  if (name == "qv") return PackKind{"PVQV01", "QV"};
  if (name == "velmor") return PackKind{"VLR001", "VLR"};
  return Err("unknown pack kind: " + name + " (qv or velmor)");
}

Result<std::string> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Err("cannot read " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

Status WriteFile(const fs::path& path, const std::string& data, bool secret) {
  const fs::path tmp = path.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return Err("cannot write " + tmp.string());
    out << data;
    if (!out) return Err("cannot write " + tmp.string());
  }
  if (secret) ::chmod(tmp.c_str(), 0600);
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) return Err("cannot write " + path.string() + ": " + ec.message());
  return Ok();
}

std::string Hex(const uint8_t* data, size_t n) {
  std::string out(n * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), data, n);
  out.pop_back();
  return out;
}

template <size_t N>
Status ReadHexKey(const fs::path& path, std::array<uint8_t, N>* out) {
  auto text = ReadFile(path);
  if (!text) return text.take_error();
  size_t len = 0;
  if (sodium_hex2bin(out->data(), N, text->data(), text->size(), " \t\r\n", &len, nullptr) != 0 ||
      len != N) {
    return Err(path.string() + ": not a " + std::to_string(N) + "-byte hex key");
  }
  return Ok();
}

Result<PackSigningKeys> LoadKeys(const fs::path& dir, const std::string& kind, bool need_secret) {
  PackSigningKeys k;
  if (Status st = ReadHexKey(dir / (kind + ".verify"), &k.verify); !st) return st.take_error();
  if (Status st = ReadHexKey(dir / (kind + ".content"), &k.content); !st) return st.take_error();
  if (need_secret) {
    if (Status st = ReadHexKey(dir / (kind + ".sign"), &k.sign); !st) return st.take_error();
    uint8_t pk[32];
    crypto_sign_ed25519_sk_to_pk(pk, k.sign.data());
    if (!std::equal(pk, pk + 32, k.verify.begin())) {
      return Err(kind + ".sign does not match " + kind + ".verify");
    }
  }
  return k;
}

// The options after the sub-command: --name value pairs and the rest.
struct Options {
  std::map<std::string, std::string> named;
  std::vector<std::string> rest;
  Result<std::string> Need(const std::string& name) const {
    auto it = named.find(name);
    if (it == named.end()) return Err("missing --" + name);
    return it->second;
  }
};

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--", 0) == 0 && i + 1 < argc) {
      o.named[a.substr(2)] = argv[++i];
    } else {
      o.rest.push_back(a);
    }
  }
  return o;
}

int Keygen(const Options& o) {
  auto out = o.Need("out");
  if (!out) return Fail(out.error());
  std::error_code ec;
  fs::create_directories(*out, ec);
  if (ec) return Fail("cannot create " + *out + ": " + ec.message());
  for (const std::string kind : kKinds) {
    const fs::path dir(*out);
    const bool have[] = {fs::exists(dir / (kind + ".sign")), fs::exists(dir / (kind + ".verify")),
                         fs::exists(dir / (kind + ".content"))};
    if (have[0] && have[1] && have[2]) continue;  // never replace a key set
    if (have[0] || have[1] || have[2]) return Fail("incomplete key set for " + kind + " in " + *out);
    const PackSigningKeys k = GeneratePackKeys();
    for (const auto& [name, data, secret] :
         {std::tuple{".sign", Hex(k.sign.data(), 64), true},
          std::tuple{".verify", Hex(k.verify.data(), 32), false},
          std::tuple{".content", Hex(k.content.data(), 32), true}}) {
      if (Status st = WriteFile(dir / (kind + name), data + "\n", secret); !st) return Fail(st.error());
    }
  }
  return 0;
}

std::string ByteList(const std::array<uint8_t, 32>& key) {
  std::string out;
  for (size_t i = 0; i < key.size(); ++i) {
    if (i) out += i % 12 == 0 ? ",\n     " : ", ";
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02x", key[i]);
    out += buf;
  }
  return out;
}

int KeysSource(const Options& o) {
  auto keys_dir = o.Need("keys");
  auto out = o.Need("out");
  if (!keys_dir) return Fail(keys_dir.error());
  if (!out) return Fail(out.error());
  std::string src =
      "// Generated by packtool keys-source from the build's key folder. Do not edit.\n"
      "#include \"packs/pack_keys.h\"\n\nnamespace orva::packs {\n";
  for (const std::string kind : kKinds) {
    auto k = LoadKeys(*keys_dir, kind, false);
    if (!k) return Fail(k.error());
    // The accessor's name: "qv" -> QvPackKeys.
    std::string accessor = kind;
    accessor[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(accessor[0])));
    src += "\nconst PackKeys& " + accessor + "PackKeys() {\n  static const PackKeys keys{\n    {" +
           ByteList(k->verify) + "},\n    {" + ByteList(k->content) + "}};\n  return keys;\n}\n";
  }
  src += "\n}  // namespace orva::packs\n";
  auto old = ReadFile(*out);
  if (old && *old == src) return 0;
  if (Status st = WriteFile(*out, src, true); !st) return Fail(st.error());
  return 0;
}

int Build(const Options& o) {
  auto kind_name = o.Need("kind");
  auto keys_dir = o.Need("keys");
  auto in = o.Need("in");
  auto out = o.Need("out");
  for (auto* r : {&kind_name, &keys_dir, &in, &out}) {
    if (!*r) return Fail(r->error());
  }
  auto kind = KindOf(*kind_name);
  if (!kind) return Fail(kind.error());
  auto keys = LoadKeys(*keys_dir, *kind_name, true);
  if (!keys) return Fail(keys.error());
  const int level = o.named.count("level") ? std::stoi(o.named.at("level")) : 19;

  // Regular files only, in byte order of their in-pack paths.
  std::map<std::string, fs::path> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(*in, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const auto status = it->symlink_status();
    if (fs::is_directory(status)) continue;
    if (!fs::is_regular_file(status)) return Fail("not a regular file: " + it->path().string());
    files[fs::relative(it->path(), *in).generic_string()] = it->path();
  }
  if (ec) return Fail("cannot walk " + *in + ": " + ec.message());
  TarWriter tar;
  for (const auto& [rel, path] : files) {
    auto data = ReadFile(path);
    if (!data) return Fail(data.error());
    tar.Add(rel, *data);
  }
  auto stream = CompressArchive(tar.Finish(), level);
  if (!stream) return Fail(stream.error());
  const std::string pack = SealPack(*kind, *stream, *keys);
  auto opened = OpenProtectedPack(*kind, pack, PackKeys{keys->verify, keys->content});
  if (!opened) return Fail("the new pack does not open: " + opened.error());
  if (Status st = WriteFile(*out, pack, false); !st) return Fail(st.error());
  std::cout << *out << ": " << opened->manifest.id << " " << opened->manifest.version << ", "
            << opened->files.size() << " files, " << pack.size() << " bytes\n";
  return 0;
}

int Open(const Options& o, bool list) {
  auto kind_name = o.Need("kind");
  auto keys_dir = o.Need("keys");
  if (!kind_name) return Fail(kind_name.error());
  if (!keys_dir) return Fail(keys_dir.error());
  if (o.rest.size() != 1) return Fail("name one pack file");
  auto kind = KindOf(*kind_name);
  if (!kind) return Fail(kind.error());
  auto keys = LoadKeys(*keys_dir, *kind_name, false);
  if (!keys) return Fail(keys.error());
  auto bytes = ReadFile(o.rest[0]);
  if (!bytes) return Fail(bytes.error());
  auto pack = OpenProtectedPack(*kind, *bytes, PackKeys{keys->verify, keys->content});
  if (!pack) return Fail(pack.error());
  if (list) {
    for (const auto& [path, data] : pack->files) std::cout << data.size() << "\t" << path << "\n";
  } else {
    const auto& m = pack->manifest;
    std::cout << "OK "
              << Json{{"id", m.id}, {"displayName", m.displayName}, {"version", m.version},
                      {"minAppVersion", m.minAppVersion}, {"entry", m.entry}, {"files", pack->files.size()}}
                     .dump()
              << "\n";
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return Fail("libsodium could not be initialised");
  const std::string cmd = argc > 1 ? argv[1] : "";
  const Options o = Parse(argc, argv);
  if (cmd == "keygen") return Keygen(o);
  if (cmd == "keys-source") return KeysSource(o);
  if (cmd == "build") return Build(o);
  if (cmd == "verify") return Open(o, false);
  if (cmd == "list") return Open(o, true);
  std::cerr << "usage: packtool keygen|keys-source|build|verify|list ... (see the source's header)\n";
  return 2;
}
