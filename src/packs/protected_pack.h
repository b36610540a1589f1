// Protected pack files: a signed, encrypted, zstd-compressed tar archive of a
// read-only file tree with one manifest, and the opener that verifies it and
// turns it into an in-memory ProtectedPack.
//
// Layout of a pack file of T bytes: magic (6) | opening bytes (12, the nonce
// of the content cipher) | payload length n (u64 little-endian, T - 90) |
// payload (n, ChaCha20-Poly1305 IETF ciphertext of a zstd stream, the magic as
// associated data) | Ed25519 signature over everything before it (64).
//
// The opener is a pure function: no state, no disk, safe on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orva::packs {

inline constexpr uint64_t kPackMinBytes = 90;
inline constexpr uint64_t kPackMaxBytes = 134'217'728;      // 128 MiB
inline constexpr uint64_t kArchiveMaxBytes = 100'663'296;   // 96 MiB
inline constexpr uint64_t kEntryMaxBytes = 16'777'216;      // 16 MiB
inline constexpr size_t kMagicBytes = 6;
inline constexpr size_t kNonceBytes = 12;
inline constexpr size_t kHeaderBytes = kMagicBytes + kNonceBytes + 8;  // 26
inline constexpr size_t kSignatureBytes = 64;
inline constexpr char kManifestName[] = ".qv-manifest.json";

// One kind of pack: its 6-byte magic and the label that names it in errors
// and that the manifest's id must equal.
struct PackKind {
  std::string magic;
  std::string label;
};

// The keys a kind is opened with: the Ed25519 verifying key and the 32-byte
// content key of the opening step.
struct PackKeys {
  std::array<uint8_t, 32> verify{};
  std::array<uint8_t, 32> content{};
};

// The manifest inside every pack (".qv-manifest.json").
struct CoreManifest {
  std::string id;
  std::string displayName;
  std::string version;
  std::string minAppVersion;
  std::string entry;
};

// What the read commands learn about a text file once: whether it is UTF-8
// (the decoder's error, empty when valid) and its number of code points.
struct TextFacts {
  std::string utf8_error;
  uint64_t chars = 0;
};

// A per-pack memo of TextFacts, keyed by the address of a file's bytes
// (stable while the pack lives). Thread-safe. A copied pack starts empty.
class TextFactsCache {
 public:
  TextFactsCache() = default;
  TextFactsCache(const TextFactsCache&) {}
  TextFactsCache& operator=(const TextFactsCache&) {
    std::lock_guard<std::mutex> lock(mu_);
    map_.clear();
    return *this;
  }
  template <class Compute>
  TextFacts Get(std::string_view bytes, Compute compute) const {
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = map_.find(bytes.data());
      if (it != map_.end()) return it->second;
    }
    TextFacts facts = compute(bytes);
    std::lock_guard<std::mutex> lock(mu_);
    map_.emplace(bytes.data(), facts);
    return facts;
  }

 private:
  mutable std::mutex mu_;
  mutable std::map<const char*, TextFacts> map_;
};

// An opened pack. Never changed after opening; shared by reference counting.
struct ProtectedPack {
  CoreManifest manifest;
  // In-pack path ("/" separators, never empty) -> the file's bytes, which
  // live in `storage` (the decompressed archive, kept whole so that opening
  // touches the archive's memory once instead of copying every file).
  std::map<std::string, std::string_view> files;
  std::shared_ptr<const void> storage;
  TextFactsCache text_facts;
  // Where the pack came from ("base", "current", "backup", "bundled"); set by
  // the caller after opening.
  std::string source;
};

// A pack whose files are copies of `files` (for packs made in memory).
ProtectedPack MakePack(CoreManifest manifest, const std::map<std::string, std::string>& files);

// Verifies and opens a whole pack file. On failure answers the one error
// text of the first failed check (see the .cpp for the order).
Result<ProtectedPack> OpenProtectedPack(const PackKind& kind, std::string_view bytes,
                                          const PackKeys& keys);

// Accepts an in-pack path (relative, segments neither empty nor "." nor
// "..", no NUL) or answers "非法包内路径: {path}".
Status CheckPackEntryPath(std::string_view path);

// Reads ".qv-manifest.json": one JSON object with the five string members,
// each exactly once; other members are ignored; nothing may follow.
Result<CoreManifest> ReadCoreManifest(std::string_view text);

// Whether the Ed25519 public key is usable; the error names the problem.
Status CheckVerifyKey(const std::array<uint8_t, 32>& key);

}  // namespace orva::packs
