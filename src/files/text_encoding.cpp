/*
 * Converts between the bytes of a text file and UTF-8 text. Reading detects the encoding, then
 * DecodeText picks the matching decoder and drops the mark. Writing runs from EncodeTextForPath,
 * which opens the old file, through EncodeTextForFile, which chooses the encoding, to EncodeText,
 * which produces the bytes. Both directions share DetectTextEncoding, so a change to its rules
 * alters how files are read and how they are saved.
 */
#include "files/text_encoding.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>

#include <memory>

#include "files/file_io.h"
#include "base/gb18030.h"
#include "base/text.h"
#include "base/utf8.h"

namespace orva::files {
namespace {

using u8 = unsigned char;

constexpr char kReplacement[] = "\xEF\xBF\xBD";

// Joins surrogate pairs and writes one U+FFFD for each unpaired half. The pair D83D DE00 gives
// 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
std::string DecodeUtf16(std::string_view s, bool little_endian) {
  std::string out;
  out.reserve(s.size());
  size_t units = s.size() / 2;  // a final odd byte is ignored
  auto unit = [&](size_t k) -> uint32_t {
    // The casts to unsigned keep a byte of 0x80 or more from being sign-extended and spoiling the
    // other half of the unit.
    u8 a = static_cast<u8>(s[2 * k]), b = static_cast<u8>(s[2 * k + 1]);
    return little_endian ? (a | (b << 8)) : ((a << 8) | b);
  };
  for (size_t k = 0; k < units; ++k) {
    uint32_t u = unit(k);
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units) {
      uint32_t v = unit(k + 1);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        base::AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        // The low half is used up here; without this step the next round would report it as
        // unpaired.
        ++k;
        continue;
      }
    }
    // Reached by a low half with no high half before it, or a high half not followed by a low one.
    // The unit after such a high half is still decoded on its own.
    if (u >= 0xD800 && u <= 0xDFFF) {
      out += kReplacement;
    } else {
      base::AppendUtf8(out, u);
    }
  }
  return out;
}

// Code points of valid UTF-8 text.
template <class F>
void ForEachCodePoint(std::string_view s, F f) {
  for (size_t i = 0; i < s.size();) {
    size_t len = base::Utf8SequenceAt(s, i);
    if (len == 0) {  // callers pass valid text; be safe anyway
      f(0xFFFDu);
      i += base::Utf8MaximalSubpartAt(s, i);
      continue;
    }
    u8 b0 = static_cast<u8>(s[i]);
    // The lead byte gives its payload bits and each further byte adds six: E4 BD A0 starts as 4,
    // becomes 0x13D, then 0x4F60.
    uint32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<u8>(s[i + k]) & 0x3F);
    f(cp);
    i += len;
  }
}

// Appends to out, which already holds the byte-order mark written by EncodeText.
void EncodeUtf16(std::string& out, std::string_view text, bool little_endian) {
  auto put = [&](uint32_t u) {
    char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    if (little_endian) {
      out += lo;
      out += hi;
    } else {
      out += hi;
      out += lo;
    }
  };
  ForEachCodePoint(text, [&](uint32_t cp) {
    if (cp >= 0x10000) {
      // The inverse of the joining in DecodeUtf16: U+1F600 leaves 0xF600, whose top bits 0x3D and
      // low ten bits 0x200 give D83D DE00.
      cp -= 0x10000;
      put(0xD800 + (cp >> 10));
      put(0xDC00 + (cp & 0x3FF));
    } else {
      put(cp);
    }
  });
}

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

Converter OpenGb18030() {
  UErrorCode status = U_ZERO_ERROR;
  Converter c(ucnv_open("gb18030", &status));
  if (U_FAILURE(status)) return nullptr;
  return c;
}

void EncodeGb18030(std::string& out, std::string_view text) {
  Converter conv = OpenGb18030();
  UErrorCode status = U_ZERO_ERROR;
  if (conv) {
    // A character the encoder cannot represent is written as "&#N;".
    ucnv_setFromUCallBack(conv.get(), UCNV_FROM_U_CALLBACK_ESCAPE, UCNV_ESCAPE_XML_DEC, nullptr,
                          nullptr, &status);
  }
  if (!conv || U_FAILURE(status)) {
    // Without a working converter the text is appended as the UTF-8 it came in, so the content is
    // kept.
    out.append(text);
    return;
  }
  // Encode piecewise so that U+E5E5, which the web's gb18030 encoder
  // refuses, becomes a numeric reference as well.
  std::string chunk;
  auto flush = [&] {
    if (chunk.empty()) return;
    UErrorCode st = U_ZERO_ERROR;
    // Four output bytes per input byte are enough: a three-byte character has room for 12, while a
    // GB18030 code takes at most 4 and a reference such as "&#65535;" takes 8.
    std::string buf(chunk.size() * 4 + 16, '\0');
    int32_t n = ucnv_fromAlgorithmic(conv.get(), UCNV_UTF8, buf.data(), static_cast<int32_t>(buf.size()),
                                     chunk.data(), static_cast<int32_t>(chunk.size()), &st);
    if (U_SUCCESS(st)) out.append(buf.data(), static_cast<size_t>(n));
    chunk.clear();
  };
  ForEachCodePoint(text, [&](uint32_t cp) {
    if (cp == 0xE5E5) {
      // The pending text has to go out first, or the reference would land ahead of the characters
      // before it.
      flush();
      out += "&#58853;";
    } else {
      base::AppendUtf8(chunk, cp);
    }
  });
  // Writes what has gathered since the last U+E5E5, which is the whole text when there was none.
  flush();
}

// Copies nothing: the view is valid only while the vector lives unchanged.
std::string_view View(const std::vector<uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

TextEncoding DetectTextEncoding(std::string_view bytes) {
  if (base::StartsWith(bytes, "\xEF\xBB\xBF")) return TextEncoding::kUtf8Bom;
  if (base::StartsWith(bytes, "\xFF\xFE")) return TextEncoding::kUtf16LeBom;
  if (base::StartsWith(bytes, "\xFE\xFF")) return TextEncoding::kUtf16BeBom;
  if (base::IsValidUtf8(bytes)) return TextEncoding::kUtf8;
  const size_t n = bytes.size();
  size_t valid = 0;
  for (size_t i = 0; i < n;) {
    u8 b = static_cast<u8>(bytes[i]);
    // The width the lead byte promises; 0 for a continuation byte or a byte from 0xF8 up, neither
    // of which can start a sequence.
    size_t width = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (width == 0 || i + width > n || base::Utf8SequenceAt(bytes, i) != width) {
      // Moves on by one byte only, so that a valid sequence starting right after a bad byte is
      // still counted.
      ++i;
      continue;
    }
    valid += width;
    i += width;
  }
  // Eight valid bytes out of ten give 0.8 and count as UTF-8; seven give GB18030. The division
  // relies on empty input having been returned as valid UTF-8 above.
  double share = static_cast<double>(valid) / static_cast<double>(n);
  return share >= 0.8 ? TextEncoding::kUtf8 : TextEncoding::kGb18030;
}

TextEncoding DetectTextEncoding(const std::vector<uint8_t>& bytes) {
  return DetectTextEncoding(View(bytes));
}

std::string DecodeText(std::string_view bytes) {
  switch (DetectTextEncoding(bytes)) {
    case TextEncoding::kUtf8Bom:
      return base::SanitizeUtf8(bytes.substr(3));
    case TextEncoding::kUtf16LeBom:
      return DecodeUtf16(bytes.substr(2), true);
    case TextEncoding::kUtf16BeBom:
      return DecodeUtf16(bytes.substr(2), false);
    case TextEncoding::kGb18030:
      return base::DecodeGb18030(bytes);
    case TextEncoding::kUtf8:
      break;
  }
  // Detection accepts up to a fifth of stray bytes as UTF-8, so this case needs the replacement
  // step too.
  return base::SanitizeUtf8(bytes);
}

std::string DecodeText(const std::vector<uint8_t>& bytes) { return DecodeText(View(bytes)); }

std::string PathExtensionLower(const std::filesystem::path& path) {
  const std::string& s = path.native();
  size_t slash = s.find_last_of('/');
  // The folder part is cut off first, so the dot in "notes.d/readme" is not taken for an
  // extension; "a.tar.GZ" yields "gz".
  std::string_view name = slash == std::string::npos ? std::string_view(s) : std::string_view(s).substr(slash + 1);
  size_t dot = name.rfind('.');
  // "..", ".env" and a name without a dot have no extension.
  if (name.empty() || name == ".." || dot == std::string_view::npos || dot == 0) return {};
  std::string_view ext = name.substr(dot + 1);
  if (!base::IsValidUtf8(ext)) return {};
  return base::LowerAscii(ext);
}

TextEncoding TextEncodingByExtension(const std::filesystem::path& path) {
  std::string ext = PathExtensionLower(path);
  if (ext == "md" || ext == "markdown" || ext == "txt" || ext == "csv" || ext == "tsv") {
    return TextEncoding::kUtf8Bom;
  }
  return TextEncoding::kUtf8;
}

std::vector<uint8_t> EncodeText(TextEncoding encoding, std::string_view text) {
  std::string out;
  switch (encoding) {
    case TextEncoding::kUtf8Bom:
      out.reserve(text.size() + 3);
      out = "\xEF\xBB\xBF";
      out.append(text);
      break;
    case TextEncoding::kUtf16LeBom:
      out = "\xFF\xFE";
      EncodeUtf16(out, text, true);
      break;
    case TextEncoding::kUtf16BeBom:
      out = "\xFE\xFF";
      EncodeUtf16(out, text, false);
      break;
    case TextEncoding::kGb18030:
      EncodeGb18030(out, text);
      break;
    case TextEncoding::kUtf8:
      out.assign(text);
      break;
  }
  return std::vector<uint8_t>(out.begin(), out.end());
}

// A file that is missing or cannot be opened leaves fd at -1, and the extension then decides.
// O_NONBLOCK keeps the open from waiting on a FIFO. The descriptor is closed here because
// EncodeTextForFile only borrows it.
std::vector<uint8_t> EncodeTextForPath(const std::filesystem::path& path, std::string_view text) {
  // O_NOATIME: this peek should not dirty the inode of a file about to be
  // replaced (an extra journal write on every save); it is refused for
  // files of other owners, which are then opened plainly.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  std::vector<uint8_t> out = EncodeTextForFile(path, fd, text);
  if (fd >= 0) ::close(fd);
  return out;
}

std::vector<uint8_t> EncodeTextForFile(const std::filesystem::path& path, int existing_fd, std::string_view text) {
  std::string ext = PathExtensionLower(path);
  TextEncoding encoding;
  // Decided before the old content is looked at, so a script saved in another encoding changes to
  // UTF-8 with a mark.
  if (ext == "ps1" || ext == "psm1" || ext == "psd1") {
    encoding = TextEncoding::kUtf8Bom;
  } else {
    // Only a regular file says anything about the encoding to keep.
    Result<std::string> existing = Err("");
    if (existing_fd >= 0) {
      struct stat st {};
      if (::fstat(existing_fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) existing = ReadAll(existing_fd);
    }
    if (existing.ok() && !existing->empty()) {
      encoding = DetectTextEncoding(*existing);
      // Plain UTF-8 has no mark to preserve, so the extension has its say: an unmarked notes.md
      // gains a mark on saving, while main.cpp stays without one.
      if (encoding == TextEncoding::kUtf8) encoding = TextEncodingByExtension(path);
    } else {
      encoding = TextEncodingByExtension(path);
    }
  }
  return EncodeText(encoding, text);
}

}  // namespace orva::files
