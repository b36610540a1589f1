/*
 * Walks a tar archive held in memory one header at a time. Next loops over extension headers,
 * keeping their long name, path and size in locals, until it meets an ordinary header, and returns
 * that entry with the kept values applied. The position is the only state that changes, and it is
 * already past the entry's data when Next returns. ReadData works from the entry's own offset and
 * size instead, so it can be called later or not at all.
 */
#include "packs/tar_reader.h"

#include <cstring>

#include "base/utf8.h"

namespace orva::packs {
namespace {

constexpr size_t kBlock = 512;

// Rounds up to whole blocks: 0 stays 0, 1 gives 512 and 513 gives 1024. The addition would wrap
// near the top of the 64-bit range, so Next compares a size with the bytes left before calling
// this.
size_t Padded(uint64_t size) { return static_cast<size_t>((size + kBlock - 1) / kBlock * kBlock); }

// A name that fills its whole field has no NUL after it, so the field's width ends the scan as
// well.
std::string_view Field(const char* h, size_t off, size_t len) {
  const char* p = h + off;
  size_t n = 0;
  while (n < len && p[n] != '\0') ++n;
  return {p, n};
}

// An octal number field (leading blanks, then digits, then blanks or NULs),
// or a base-256 number (first byte with its high bit set).
bool ParseNumber(const char* h, size_t off, size_t len, uint64_t* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(h + off);
  if (p[0] & 0x80) {
    if (p[0] != 0x80) return false;  // negative or oversized
    uint64_t v = 0;
    for (size_t i = 1; i < len; ++i) {
      // The top byte is already in use, so another shift by eight would push bits out.
      if (v >> 56) return false;
      v = (v << 8) | p[i];
    }
    *out = v;
    return true;
  }
  size_t i = 0;
  while (i < len && p[i] == ' ') ++i;
  uint64_t v = 0;
  size_t digits = 0;
  for (; i < len && p[i] >= '0' && p[i] <= '7'; ++i, ++digits) {
    // Values below 2^60 stay below 2^63 after this step, so the multiplication cannot wrap.
    if (v >> 60) return false;
    v = v * 8 + (p[i] - '0');
  }
  for (; i < len; ++i) {
    if (p[i] != ' ' && p[i] != '\0') return false;
  }
  // A blank field is an error, not a zero.
  if (digits == 0) return false;
  *out = v;
  return true;
}

bool IsZeroBlock(const char* h) {
  for (size_t i = 0; i < kBlock; ++i) {
    if (h[i] != '\0') return false;
  }
  return true;
}

// The sum is taken as if the checksum field itself held eight blanks. Some old tar writers added
// the bytes as signed chars, so either sum is accepted; the two differ only when a byte of the
// header is 0x80 or above.
bool ChecksumOk(const char* h) {
  uint64_t stored = 0;
  if (!ParseNumber(h, 148, 8, &stored)) return false;
  uint64_t unsigned_sum = 0;
  int64_t signed_sum = 0;
  for (size_t i = 0; i < kBlock; ++i) {
    const bool in_field = i >= 148 && i < 156;
    const unsigned char u = in_field ? ' ' : static_cast<unsigned char>(h[i]);
    const signed char s = in_field ? ' ' : static_cast<signed char>(h[i]);
    unsigned_sum += u;
    signed_sum += s;
  }
  return stored == unsigned_sum || static_cast<int64_t>(stored) == signed_sum;
}

// Applies the records of a pax header ("<len> <key>=<value>\n") that matter
// to a file entry: its path and its size.
Status ApplyPax(std::string_view data, std::optional<std::string>* path,
                std::optional<uint64_t>* size) {
  const Status bad = Err("invalid pax extended header");
  while (!data.empty()) {
    size_t i = 0;
    uint64_t len = 0;
    while (i < data.size() && data[i] >= '0' && data[i] <= '9') {
      len = len * 10 + static_cast<uint64_t>(data[i] - '0');
      // Checked after each digit, which also keeps a long run of digits from overflowing len.
      if (len > data.size()) return bad;
      ++i;
    }
    if (i == 0 || i >= data.size() || data[i] != ' ' || len <= i + 1 || len > data.size() ||
        data[len - 1] != '\n') {
      return bad;
    }
    // The length counts the whole record, including its own digits, the blank and the newline. For
    // "14 path=a.txt\n", i is 2 and the record is the 10 bytes from offset 3, "path=a.txt".
    const std::string_view record = data.substr(i + 1, len - i - 2);
    const size_t eq = record.find('=');
    if (eq == std::string_view::npos) return bad;
    const std::string_view key = record.substr(0, eq);
    const std::string_view value = record.substr(eq + 1);
    // Other keys are passed over, and a repeated key overrides the earlier value.
    if (key == "path") {
      *path = std::string(value);
    } else if (key == "size") {
      uint64_t v = 0;
      // Nineteen decimal digits always fit in 64 bits, so the loop below needs no overflow check.
      if (value.empty() || value.size() > 19) return bad;
      for (char c : value) {
        if (c < '0' || c > '9') return bad;
        v = v * 10 + static_cast<uint64_t>(c - '0');
      }
      *size = v;
    }
    data.remove_prefix(len);
  }
  return Ok();
}

}  // namespace

Result<std::optional<TarEntry>> TarReader::Next() {
  std::optional<std::string> long_name;
  std::optional<std::string> pax_path;
  std::optional<uint64_t> pax_size;
  for (;;) {
    if (pos_ == archive_.size()) return std::optional<TarEntry>();
    if (archive_.size() - pos_ < kBlock) {
      return Err("truncated tar header at offset " + std::to_string(pos_));
    }
    const char* h = archive_.data() + pos_;
    if (IsZeroBlock(h)) {
      // End of archive. What follows the end marker is not read.
      if (long_name || pax_path || pax_size) return Err("tar archive ends after an extension header");
      // The position stays on the zero block, so calling Next again reports the end again.
      return std::optional<TarEntry>();
    }
    if (!ChecksumOk(h)) return Err("tar header checksum mismatch at offset " + std::to_string(pos_));
    uint64_t size = 0;
    if (!ParseNumber(h, 124, 12, &size)) {
      return Err("invalid tar size field at offset " + std::to_string(pos_));
    }
    const char type = h[156];
    const size_t data_offset = pos_ + kBlock;
    const size_t left = archive_.size() - data_offset;
    const bool is_extension = type == 'x' || type == 'L' || type == 'K';
    // A pax size describes the ordinary entry that follows; an extension header in between is
    // still measured by its own size field.
    const uint64_t data_size = (!is_extension && pax_size) ? *pax_size : size;

    if (is_extension) {
      // Extension data is used at once, so its bounds are checked here and not left to ReadData.
      if (size > left) return Err("truncated tar entry at offset " + std::to_string(pos_));
      const std::string_view data = archive_.substr(data_offset, static_cast<size_t>(size));
      if (type == 'L') {
        long_name = std::string(data.substr(0, data.find('\0')));
      } else if (type == 'x') {
        Status st = ApplyPax(data, &pax_path, &pax_size);
        if (!st) return st.take_error();
      }
      pos_ = data_offset + Padded(size);
      // The last block may lack its padding. Without this clamp the position could pass the end
      // and the subtraction at the top of the loop would wrap.
      if (pos_ > archive_.size()) pos_ = archive_.size();
      continue;
    }

    TarEntry e;
    e.type = type;
    e.size = data_size;
    e.data_offset = data_offset;
    // A pax path wins over a GNU long name, and either one replaces the header's name and prefix.
    if (pax_path) {
      e.path = *pax_path;
    } else if (long_name) {
      e.path = *long_name;
    } else {
      const std::string_view name = Field(h, 0, 100);
      // The NUL after "ustar" matters: GNU headers have a blank there and use the prefix area for
      // other fields.
      const bool posix_ustar = std::memcmp(h + 257, "ustar\0", 6) == 0;
      const std::string_view prefix = posix_ustar ? Field(h, 345, 155) : std::string_view();
      e.path = prefix.empty() ? std::string(name) : std::string(prefix) + "/" + std::string(name);
    }
    if (!base::Utf8Error(e.path).empty()) {
      return Err("tar entry path is not valid UTF-8 at offset " + std::to_string(pos_));
    }
    // Skip over the data now so that a caller that refuses the entry still
    // leaves the reader in a consistent place; the bounds are checked by
    // ReadData, which the caller runs only for entries it accepts.
    const uint64_t padded = data_size > left ? left : Padded(data_size);
    pos_ = data_offset + static_cast<size_t>(padded > left ? left : padded);
    return std::optional<TarEntry>(std::move(e));
  }
}

Result<std::string_view> TarReader::ReadData(const TarEntry& entry) const {
  // Testing the offset first keeps the subtraction from wrapping, and subtracting avoids a sum of
  // offset and size that could overflow.
  if (entry.data_offset > archive_.size() || entry.size > archive_.size() - entry.data_offset) {
    return Err("truncated tar entry data at offset " + std::to_string(entry.data_offset));
  }
  return archive_.substr(entry.data_offset, static_cast<size_t>(entry.size));
}

}  // namespace orva::packs
