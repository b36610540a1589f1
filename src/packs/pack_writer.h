// Produces pack files: the inverse of open_protected_pack. Used by the pack
// tool at build time and by tests that make packs at run time.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "packs/protected_pack.h"

namespace orva::packs {

// The key set of one pack kind as the pack tool keeps it: the Ed25519
// signing key (64 bytes, secret), its public half and the content key.
struct PackSigningKeys {
  std::array<uint8_t, 64> sign{};
  std::array<uint8_t, 32> verify{};
  std::array<uint8_t, 32> content{};
};

// A fresh random key set.
PackSigningKeys GeneratePackKeys();

// zstd-compresses a tar archive at `level`.
Result<std::string> CompressArchive(std::string_view tar, int level);

// Encrypts a zstd stream under a random nonce, frames and signs it.
std::string SealPack(const PackKind& kind, std::string_view zstd_stream, const PackSigningKeys& keys);

// Signs `unsigned_part` (magic, opening bytes, length, payload) and appends
// the signature: for tests that need a validly signed but malformed file.
std::string SignPackBytes(std::string unsigned_part, const PackSigningKeys& keys);

}  // namespace orva::packs
