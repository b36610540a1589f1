#include "packs/protected_pack.h"

#include <sodium.h>
#include <sys/mman.h>
#include <zstd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "base/json_parse.h"
#include "base/json.h"
#include "packs/tar_reader.h"

namespace orva::packs {
namespace {

uint64_t ReadLe64(const char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

// Anonymous memory for a large buffer. Reserving the whole bound costs
// nothing until pages are written; huge pages make the first touch of a
// large archive several times cheaper than 4 KiB faults.
class Buffer {
 public:
  static std::shared_ptr<Buffer> Reserve(size_t capacity) {
    void* p = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    ::madvise(p, capacity, MADV_HUGEPAGE);  // a hint; failure changes nothing
    return std::shared_ptr<Buffer>(new Buffer(static_cast<char*>(p), capacity));
  }
  ~Buffer() { ::munmap(data_, capacity_); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  char* data() { return data_; }
  size_t capacity() const { return capacity_; }

 private:
  Buffer(char* data, size_t capacity) : data_(data), capacity_(capacity) {}
  char* data_;
  size_t capacity_;
};

// Decompresses into `out` (at least kArchiveMaxBytes + 1 bytes), producing no
// more than that; `*over` tells that the archive passed the limit.
Result<size_t> Decompress(std::string_view stream, Buffer& out, bool* over) {
  *over = false;
  std::unique_ptr<ZSTD_DStream, size_t (*)(ZSTD_DStream*)> ds(ZSTD_createDStream(), ZSTD_freeDStream);
  if (!ds) return Err("zstd decompressor could not be created");
  const size_t init = ZSTD_initDStream(ds.get());
  if (ZSTD_isError(init)) return Err(ZSTD_getErrorName(init));
  constexpr size_t kCap = kArchiveMaxBytes + 1;
  ZSTD_inBuffer in{stream.data(), stream.size(), 0};
  ZSTD_outBuffer o{out.data(), kCap, 0};
  for (;;) {
    const size_t ret = ZSTD_decompressStream(ds.get(), &o, &in);
    if (ZSTD_isError(ret)) return Err(ZSTD_getErrorName(ret));
    if (o.pos > kArchiveMaxBytes) {
      *over = true;
      return size_t{0};
    }
    if (ret == 0 && in.pos == in.size) break;  // last frame complete and flushed
    // Input used up while there is room for output: everything decodable
    // has been written and the frame still wants more, so the stream is cut.
    if (in.pos == in.size && o.pos < o.size) return Err("zstd stream is truncated");
  }
  return o.pos;
}

std::string Label(const PackKind& kind, const char* rest) { return kind.label + rest; }

}  // namespace

Status CheckVerifyKey(const std::array<uint8_t, 32>& key) {
  if (sodium_init() < 0) return Err("libsodium could not be initialised");
  if (crypto_core_ed25519_is_valid_point(key.data()) != 1) {
    return Err("not a valid Ed25519 public key (a point of small order or off the curve)");
  }
  return Ok();
}

Status CheckPackEntryPath(std::string_view path) {
  auto bad = [&] { return Err("非法包内路径: " + std::string(path)); };
  if (path.empty()) return bad();
  const auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (path.size() >= 2 && is_letter(path[0]) && path[1] == ':') return bad();
  if (path[0] == '/') return bad();
  // A NUL would cut the name short; an empty, "." or ".." segment would show
  // in the virtual file tree as a name no file can have.
  if (path.find('\0') != std::string_view::npos) return bad();
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return bad();
    start = end + 1;
  }
  return Ok();
}

Result<CoreManifest> ReadCoreManifest(std::string_view text) {
  // Duplicate members of the manifest object are refused; the JSON reader
  // itself would keep the last one silently.
  std::string duplicate;
  std::vector<std::vector<std::string>> seen;
  auto watch = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    if (event == E::object_start) seen.emplace_back();
    if (event == E::object_end && !seen.empty()) seen.pop_back();
    if (event == E::key && depth == 1 && !seen.empty() && duplicate.empty()) {
      const std::string key = parsed.get<std::string>();
      for (const auto& k : seen.back()) {
        if (k == key) duplicate = key;
      }
      seen.back().push_back(key);
    }
    return true;
  };
  auto parsed = ParseOutsideJson<nlohmann::json>(text, watch);
  if (!parsed.ok()) return Err(parsed.error);
  nlohmann::json& v = parsed.value;
  if (!duplicate.empty()) return Err("duplicate field `" + duplicate + "` in manifest");
  if (!v.is_object()) return Err("invalid type: " + std::string(v.type_name()) + ", expected a manifest object");
  CoreManifest m;
  const std::pair<const char*, std::string*> members[] = {
      {"id", &m.id},
      {"displayName", &m.displayName},
      {"version", &m.version},
      {"minAppVersion", &m.minAppVersion},
      {"entry", &m.entry},
  };
  for (const auto& [key, dest] : members) {
    auto it = v.find(key);
    if (it == v.end()) return Err(std::string("missing field `") + key + "` in manifest");
    if (!it->is_string()) {
      return Err(std::string("invalid type: ") + it->type_name() + ", expected a string for field `" +
                 key + "`");
    }
    *dest = it->get<std::string>();
  }
  return m;
}

ProtectedPack MakePack(CoreManifest manifest, const std::map<std::string, std::string>& files) {
  auto owned = std::make_shared<std::map<std::string, std::string>>(files);
  ProtectedPack pack;
  pack.manifest = std::move(manifest);
  for (const auto& [path, data] : *owned) pack.files.emplace(path, data);
  pack.storage = owned;
  return pack;
}

Result<ProtectedPack> OpenProtectedPack(const PackKind& kind, std::string_view bytes,
                                          const PackKeys& keys) {
  // 1. Length.
  const uint64_t total = bytes.size();
  if (total < kPackMinBytes || total > kPackMaxBytes) return Err(Label(kind, " 包长度非法"));
  // 2. Magic.
  if (kind.magic.size() != kMagicBytes || bytes.compare(0, kMagicBytes, kind.magic) != 0) {
    return Err(Label(kind, " 包格式不受支持"));
  }
  // 3. Signature, before anything after the magic is interpreted.
  if (sodium_init() < 0) return Err(Label(kind, " 包签名无效"));
  const size_t signed_len = static_cast<size_t>(total - kSignatureBytes);
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  if (crypto_sign_verify_detached(data + signed_len, data, signed_len, keys.verify.data()) != 0) {
    return Err(Label(kind, " 包签名无效"));
  }
  // 4. Payload length.
  const uint64_t n = ReadLe64(bytes.data() + kMagicBytes + kNonceBytes);
  if (n != total - kPackMinBytes) return Err(Label(kind, " 包密文长度不匹配"));
  // 5. Opening: ChaCha20-Poly1305 (IETF) with the opening bytes as nonce.
  if (n < crypto_aead_chacha20poly1305_ietf_ABYTES) return Err(Label(kind, " 包解密失败"));
  auto opened = Buffer::Reserve(static_cast<size_t>(n));
  if (!opened) return Err(Label(kind, " 包解密失败"));
  unsigned long long stream_len = 0;
  if (crypto_aead_chacha20poly1305_ietf_decrypt(
          reinterpret_cast<unsigned char*>(opened->data()), &stream_len, nullptr, data + kHeaderBytes,
          n, reinterpret_cast<const unsigned char*>(kind.magic.data()), kMagicBytes,
          data + kMagicBytes, keys.content.data()) != 0) {
    return Err(Label(kind, " 包解密失败"));
  }
  const std::string_view stream(opened->data(), static_cast<size_t>(stream_len));
  // 6. Decompression, bounded while it runs.
  auto buffer = Buffer::Reserve(kArchiveMaxBytes + 1);
  if (!buffer) return Err("zstd output buffer could not be reserved");
  bool over = false;
  Result<size_t> produced = Decompress(stream, *buffer, &over);
  opened.reset();
  if (!produced) return produced.take_error();
  if (over) return Err(Label(kind, " 解压内容超过限制"));
  // 7. Archive walk. Files point into the archive buffer, which the pack keeps.
  ProtectedPack pack;
  pack.storage = buffer;
  bool have_manifest = false;
  TarReader reader(std::string_view(buffer->data(), *produced));
  for (;;) {
    auto next = reader.Next();
    if (!next) return next.take_error();
    if (!next->has_value()) break;
    TarEntry& e = **next;
    if (e.type != '0' && e.type != '\0') return Err(Label(kind, " 包含非法文件项"));
    if (e.size > kEntryMaxBytes) return Err(Label(kind, " 包含非法文件项"));
    for (char& c : e.path) {
      if (c == '\\') c = '/';
    }
    if (Status st = CheckPackEntryPath(e.path); !st) return st.take_error();
    auto content = reader.ReadData(e);
    if (!content) return content.take_error();
    if (e.path == kManifestName) {
      auto m = ReadCoreManifest(*content);
      if (!m) return m.take_error();
      pack.manifest = std::move(*m);
      have_manifest = true;
      continue;
    }
    auto [it, inserted] = pack.files.try_emplace(std::move(e.path), *content);
    if (!inserted) return Err(Label(kind, " 包含重复路径: ") + it->first);
  }
  // 8, 9. Manifest present and consistent with the tree.
  if (!have_manifest) return Err(Label(kind, " 包缺少 manifest"));
  if (pack.manifest.id != kind.label || pack.manifest.minAppVersion.empty() ||
      pack.files.find(pack.manifest.entry) == pack.files.end()) {
    return Err(Label(kind, " manifest 与文件索引不一致"));
  }
  return pack;
}

}  // namespace orva::packs
