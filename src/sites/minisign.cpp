/*
 * Turns the texts of minisign key and signature files into fixed-size records and checks data
 * against them. Both parsers split their text with Lines and refuse a wrong line count, prefix,
 * decoded length or algorithm mark. VerifyMinisign then takes the two records, stops at the first
 * check that fails and keeps no state between calls.
 */
#include "sites/minisign.h"
#include "base/base64.h"
#include "base/text.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace orva::sites {

namespace {

// Both prefixes end in a space that is part of the comparison, so a line that stops at the colon
// is refused.
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// The views point into `text`, which must outlive them. Blank lines at the end are dropped, while
// those in between still count: "a\r\n\r\nb\n\n" gives "a", "" and "b".
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

}  // namespace

Result<MinisignPublicKey> ParseMinisignPublicKey(std::string_view text) {
  auto lines = Lines(text);
  if (lines.size() != 2 || lines[0].substr(0, kUntrusted.size()) != kUntrusted) {
    return Err("a public key file has an untrusted comment line and a key line");
  }
  // The decoded key line holds 2 bytes of algorithm mark, 8 of key id and 32 of key, 42 together;
  // the exact size check keeps the copies below in bounds.
  auto raw = base::Base64DecodeStrict(base::TrimAscii(lines[1], base::kSpaceTab));
  if (!raw || raw->size() != 42) return Err("the key line is not a 42-byte base64 key");
  if (raw->compare(0, 2, "Ed") != 0) return Err("unsupported signature algorithm");
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<MinisignSignature> ParseMinisignSignature(std::string_view text) {
  auto lines = Lines(text);
  if (lines.size() != 4 || lines[0].substr(0, kUntrusted.size()) != kUntrusted ||
      lines[2].substr(0, kTrusted.size()) != kTrusted) {
    return Err("a signature file has an untrusted comment, a signature, a trusted comment and a global signature");
  }
  auto raw = base::Base64DecodeStrict(base::TrimAscii(lines[1], base::kSpaceTab));
  if (!raw || raw->size() != 74) return Err("the signature line is not a 74-byte base64 signature");
  MinisignSignature sig;
  // Letter case decides: "ED" sets the flag, while "Ed" leaves it at false.
  if (raw->compare(0, 2, "ED") == 0) {
    sig.prehashed = true;
  } else if (raw->compare(0, 2, "Ed") != 0) {
    return Err("unsupported signature algorithm");
  }
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  // Kept untrimmed, because the global signature covers these exact bytes.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = base::Base64DecodeStrict(base::TrimAscii(lines[3], base::kSpaceTab));
  if (!global || global->size() != 64) return Err("the global signature is not a 64-byte base64 signature");
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

Status VerifyMinisign(const MinisignPublicKey& key, const MinisignSignature& sig, std::string_view data) {
  // The id is only a label that gives a clearer message for a wrong key; the proof comes from the
  // signature checks below.
  if (key.key_id != sig.key_id) return Err("the signature was made with another key");
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  int rc;
  if (sig.prehashed) {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, bytes, data.size(), nullptr, 0);
    rc = crypto_sign_verify_detached(sig.signature.data(), digest, sizeof digest, key.key.data());
  } else {
    rc = crypto_sign_verify_detached(sig.signature.data(), bytes, data.size(), key.key.data());
  }
  if (rc != 0) return Err("signature verification failed");
  // Rebuilds the bytes that the global signature covers: the 64 raw signature bytes, then the
  // comment without its prefix. A 10-byte comment gives 74 bytes.
  std::string signed_comment(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  signed_comment += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), key.key.data()) != 0) {
    return Err("trusted comment verification failed");
  }
  return Ok();
}

}  // namespace orva::sites
