/*
 * Builds a tar archive in one growing string: each entry is a 512-byte header followed by its
 * data, zero-filled to a whole block. Add puts a pax record in front when the path is too long or
 * not ASCII. Mode, owner and time are constants, so equal input gives equal bytes. Finish moves
 * the string out and must be the last call.
 */
#include "packs/tar_writer.h"

#include <cstdio>
#include <cstring>

namespace orva::packs {
namespace {

constexpr size_t kBlock = 512;

void Octal(char* field, size_t len, uint64_t value) {
  // len - 1 digits and a NUL, as ustar writers do.
  std::snprintf(field, len, "%0*llo", static_cast<int>(len - 1),
                static_cast<unsigned long long>(value));
}

// A pax record "<len> path=<value>\n", whose length counts its own digits.
std::string PaxRecord(std::string_view key, std::string_view value) {
  const size_t body = 1 + key.size() + 1 + value.size() + 1;  // " key=value\n"
  // Adding a digit can lengthen the number itself. With a body of 98, 99 needs two digits, 100
  // needs three, and 101 settles it.
  size_t digits = 1;
  while (std::to_string(body + digits).size() != digits) ++digits;
  return std::to_string(body + digits) + " " + std::string(key) + "=" + std::string(value) + "\n";
}

bool FitsUstarName(std::string_view path) {
  if (path.size() >= 100) return false;
  for (unsigned char c : path) {
    if (c >= 0x80) return false;  // non-ASCII names go through pax to keep them exact
  }
  return true;
}

}  // namespace

void TarWriter::Header(std::string_view name, uint64_t size, char type, std::string_view link) {
  char h[kBlock];
  std::memset(h, 0, sizeof h);
  std::memcpy(h, name.data(), name.size() < 100 ? name.size() : 99);
  Octal(h + 100, 8, 0644);
  Octal(h + 108, 8, 0);
  Octal(h + 116, 8, 0);
  Octal(h + 124, 12, size);
  Octal(h + 136, 12, 0);
  h[156] = type;
  std::memcpy(h + 157, link.data(), link.size() < 100 ? link.size() : 99);
  // The literal is split so that the NUL and the two zeros are not read as one octal escape.
  std::memcpy(h + 257, "ustar\0" "00", 8);
  // The sum must see blanks in its own field, so this comes after the other fields and before the
  // loop. It is at most 512 * 255 = 130560, which fits six octal digits.
  std::memset(h + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  std::snprintf(h + 148, 8, "%06o", sum);
  h[155] = ' ';
  out_.append(h, kBlock);
}

void TarWriter::Data(std::string_view data) {
  out_.append(data);
  const size_t pad = (kBlock - data.size() % kBlock) % kBlock;
  out_.append(pad, '\0');
}

void TarWriter::Add(std::string_view path, std::string_view data, char type, std::string_view link) {
  if (!FitsUstarName(path)) {
    const std::string pax = PaxRecord("path", path);
    Header("PaxHeader", pax.size(), 'x', {});
    Data(pax);
    // The cut name is only a fallback; TarReader takes the path from the pax record.
    Header(path.substr(0, 99), data.size(), type, link);
  } else {
    Header(path, data.size(), type, link);
  }
  Data(data);
}

void TarWriter::AddRecord(char type, std::string_view data) {
  Header("././@Record", data.size(), type, {});
  Data(data);
}

std::string TarWriter::Finish() {
  out_.append(2 * kBlock, '\0');
  return std::move(out_);
}

}  // namespace orva::packs
