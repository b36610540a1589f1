/*
 * Turns a request path into a table entry and the entry into its uncompressed bytes, and supplies
 * the media type and the content-security policy that go with them. FindAsset picks the entry by
 * binary search, and DecompressAsset then reads that entry's slice of the blob, so both must be
 * given the same table. Nothing here keeps state between calls.
 */
#include "webview/embedded_assets.h"
#include "base/text.h"

#include <algorithm>
#include <cstring>

#include <brotli/decode.h>

namespace orva::webview {
namespace {

const AssetEntry* FindExact(const AssetTable& table, std::string_view path) {
  const AssetEntry* end = table.entries + table.count;
  // lower_bound gives the first entry that is not less than the path, which may be a later name or
  // the end, so equality is checked afterwards. An unsorted table would make existing entries
  // impossible to find.
  const AssetEntry* it = std::lower_bound(
      table.entries, end, path, [](const AssetEntry& e, std::string_view p) { return std::string_view(e.path) < p; });
  if (it != end && std::string_view(it->path) == path) return it;
  return nullptr;
}

}  // namespace

const AssetEntry* FindAsset(const AssetTable& table, std::string_view path, bool* fell_back) {
  if (fell_back) *fell_back = false;
  if (table.count == 0) return nullptr;
  if (const AssetEntry* e = FindExact(table, path)) return e;
  std::string folder(path);
  // "/docs" and "/docs/" both become "/docs/index.html". An empty path becomes "/index.html",
  // which counts as a folder match and leaves fell_back false.
  if (folder.empty() || folder.back() != '/') folder += '/';
  folder += "index.html";
  if (const AssetEntry* e = FindExact(table, folder)) return e;
  if (fell_back) *fell_back = true;
  return FindExact(table, "/index.html");
}

Result<std::vector<uint8_t>> DecompressAsset(const AssetTable& table, const AssetEntry& entry) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return Err("brotli decoder unavailable");
  std::vector<uint8_t> out;
  out.reserve(entry.size * 3 + 1024);
  const uint8_t* next_in = table.blob + entry.offset;
  size_t avail_in = entry.size;
  BrotliDecoderResult r;
  do {
    // The buffer is opened to its full capacity before each decoder call and cut back afterwards
    // to the bytes written. Doubling a full one gives the decoder room to go on: an entry of 1000
    // bytes starts with at least 4024.
    if (out.size() == out.capacity()) out.reserve(out.capacity() * 2);
    size_t used = out.size();
    out.resize(out.capacity());
    uint8_t* next_out = out.data() + used;
    size_t avail_out = out.size() - used;
    r = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.resize(out.size() - avail_out);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  // Data that ends too early leaves the loop asking for more input, so a truncated entry is
  // reported here as well.
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return Err(std::string("corrupt embedded asset ") + entry.path);
  return out;
}

std::string MediaTypeFor(std::string_view path) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".html", "text/html; charset=utf-8"},   {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},           {".wasm", "application/wasm"},
      {".mp4", "video/mp4"},                   {".png", "image/png"},
      {".webp", "image/webp"},                 {".svg", "image/svg+xml"},
      {".jpg", "image/jpeg"},                  {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},                   {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},                {".woff", "font/woff"},
      {".txt", "text/plain; charset=utf-8"},
  };
  std::string lower = base::LowerAscii(path);
  for (const auto& [ext, type] : kTypes) {
    if (base::EndsWith(lower, ext)) return type;
  }
  return "application/octet-stream";
}

std::string PolicyWithScriptHashes(std::string_view policy, const AssetTable& table) {
  std::string hashes;
  for (size_t i = 0; i < table.script_hash_count; ++i) {
    hashes += ' ';
    hashes += table.script_hashes[i];
  }
  std::string out(policy);
  size_t pos = out.find("script-src");
  if (pos == std::string::npos || hashes.empty()) return out;
  // The hashes go in front of the semicolon that closes script-src, or at the end of the policy
  // when no semicolon follows.
  size_t end = out.find(';', pos);
  out.insert(end == std::string::npos ? out.size() : end, hashes);
  return out;
}

}  // namespace orva::webview
