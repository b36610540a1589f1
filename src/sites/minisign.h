// Verification of minisign signatures (Ed25519): the public-key and
// signature file texts, the key id check, the prehashed ("ED", BLAKE2b-512
// of the data) and the legacy ("Ed", the data itself) forms, and the global
// signature over the signature and its trusted comment. Pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orva::sites {

struct MinisignPublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;  // without the "trusted comment: " prefix
  std::array<uint8_t, 64> global_signature{};
};

// The text of a public-key file (untrusted comment line, key line).
Result<MinisignPublicKey> ParseMinisignPublicKey(std::string_view text);
// The text of a signature file (four lines).
Result<MinisignSignature> ParseMinisignSignature(std::string_view text);
// Success only when the key ids match and both signatures hold.
Status VerifyMinisign(const MinisignPublicKey& key, const MinisignSignature& sig, std::string_view data);

}  // namespace orva::sites
