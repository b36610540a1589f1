// The page's files, compiled into the program brotli-compressed (window 22),
// with the content-security hashes of its scripts. The table is generated at
// build time (tools/embed_assets) and is read-only; each request decompresses
// only its own entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace orva::webview {

struct AssetEntry {
  const char* path;  // "/index.html", "/assets/index-abc.js"
  uint64_t offset;   // into AssetTable::blob
  uint64_t size;     // compressed size
};

struct AssetTable {
  const AssetEntry* entries = nullptr;  // sorted by path (byte order)
  size_t count = 0;
  const uint8_t* blob = nullptr;
  // "'sha256-<base64>'" for each script of the table.
  const char* const* script_hashes = nullptr;
  size_t script_hash_count = 0;
};

// The table compiled into the program (empty in programs without a page).
const AssetTable& EmbeddedAssets();

// The entry that answers a request for `path`: the exact path, else the
// path as a folder ("<path>/index.html"), else the entry document
// "/index.html" (`fell_back` tells which). Null only when the table has no
// entry document either.
const AssetEntry* FindAsset(const AssetTable& table, std::string_view path, bool* fell_back = nullptr);

// The uncompressed bytes of one entry.
Result<std::vector<uint8_t>> DecompressAsset(const AssetTable& table, const AssetEntry& entry);

// The media type that belongs to a file's extension.
std::string MediaTypeFor(std::string_view path);

// `policy` with the table's script hashes appended to its script-src.
std::string PolicyWithScriptHashes(std::string_view policy, const AssetTable& table);

}  // namespace orva::webview
