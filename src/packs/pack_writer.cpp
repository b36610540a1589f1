/*
 * Builds a signed pack from a tar archive in two steps: CompressArchive makes the zstd stream,
 * then SealPack encrypts, frames and signs it. The opener needs the public half and the content
 * key of the same key set.
 */
#include "packs/pack_writer.h"

#include <sodium.h>
#include <zstd.h>

namespace orva::packs {

PackSigningKeys GeneratePackKeys() {
  if (sodium_init() < 0) abort();
  PackSigningKeys k;
  crypto_sign_keypair(k.verify.data(), k.sign.data());
  crypto_aead_chacha20poly1305_ietf_keygen(k.content.data());
  return k;
}

Result<std::string> CompressArchive(std::string_view tar, int level) {
  std::string out;
  // The bound is the worst-case size, so compression cannot run out of room; the surplus is cut
  // off below.
  out.resize(ZSTD_compressBound(tar.size()));
  const size_t n = ZSTD_compress(out.data(), out.size(), tar.data(), tar.size(), level);
  if (ZSTD_isError(n)) return Err(ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

std::string SignPackBytes(std::string unsigned_part, const PackSigningKeys& keys) {
  if (sodium_init() < 0) abort();
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(unsigned_part.data()),
                       unsigned_part.size(), keys.sign.data());
  unsigned_part.append(reinterpret_cast<const char*>(sig), sizeof sig);
  return unsigned_part;
}

std::string SealPack(const PackKind& kind, std::string_view zstd_stream, const PackSigningKeys& keys) {
  if (sodium_init() < 0) abort();
  std::string out = kind.magic;
  unsigned char nonce[kNonceBytes];
  randombytes_buf(nonce, sizeof nonce);
  out.append(reinterpret_cast<const char*>(nonce), sizeof nonce);
  // The length counts the 16-byte tag too: a 100-byte stream gives n = 116, and the file becomes
  // 90 + 116 = 206 bytes.
  const uint64_t n = zstd_stream.size() + crypto_aead_chacha20poly1305_ietf_ABYTES;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  const size_t at = out.size();
  out.resize(at + n);
  unsigned long long written = 0;
  crypto_aead_chacha20poly1305_ietf_encrypt(
      reinterpret_cast<unsigned char*>(out.data() + at), &written,
      reinterpret_cast<const unsigned char*>(zstd_stream.data()), zstd_stream.size(),
      reinterpret_cast<const unsigned char*>(kind.magic.data()), kind.magic.size(), nullptr, nonce,
      keys.content.data());
  // Signing comes last because the signature covers magic, nonce, length and ciphertext.
  return SignPackBytes(std::move(out), keys);
}

}  // namespace orva::packs
