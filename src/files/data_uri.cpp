/*
 * Decodes data URIs and names the media type of audio and video bytes. DecodeDataUri splits at the
 * first comma and lets the header choose between strict base64 and PercentDecode. MediaMimeSniff
 * works apart from both: signatures in the bytes come first, then the extension, then a default.
 */
#include "files/data_uri.h"

#include "base/base64.h"
#include "base/text.h"

namespace orva::files {
namespace {

constexpr char kNoCommaText[] = "非法 data URI（缺少逗号分隔符）";
constexpr char kBase64FailText[] = "base64 解码失败: ";

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: "%41" at the very end passes (0 + 2 < 3), while "%4"
    // is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = HexValue(static_cast<unsigned char>(text[i + 1]));
      int lo = HexValue(static_cast<unsigned char>(text[i + 2]));
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        // Skips the two digits; the loop's own step passes the "%". Output is not scanned again,
        // so "%2541" gives "%41", not "A".
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

Result<std::string> DecodeDataUri(std::string_view uri) {
  size_t comma = uri.find(',');
  if (comma == std::string_view::npos) return Err(kNoCommaText);
  std::string_view header = uri.substr(0, comma);
  std::string_view payload = uri.substr(comma + 1);
  if (header.find(";base64") != std::string_view::npos) {
    auto bytes = base::Base64DecodeStrict(payload);
    if (!bytes) return Err(kBase64FailText + bytes.error());
    return bytes;
  }
  return PercentDecode(payload);
}

std::string MediaMimeSniff(std::string_view b, std::string_view ext) {
  if (b.size() >= 12 && b.substr(4, 4) == "ftyp") {
    // Audio and video share this container, so the extension decides; it is compared without a
    // dot.
    for (std::string_view audio : {"mp3", "wav", "m4a", "aac", "ogg", "flac", "opus"}) {
      if (ext == audio) return "audio/mp4";
    }
    return "video/mp4";
  }
  if (base::StartsWith(b, "\x1A\x45\xDF\xA3")) return "video/webm";
  if (base::StartsWith(b, "ID3")) return "audio/mpeg";
  // An MPEG audio frame starts with eleven set bits: 0xFF, then a byte from 0xE0 up. The casts
  // matter because plain char may be signed, and 0xFF would then compare as -1.
  if (b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) >= 0xE0) {
    return "audio/mpeg";
  }
  if (base::StartsWith(b, "OggS")) return "audio/ogg";
  // RIFF holds other formats too, hence the second look at bytes 8 to 11.
  if (b.size() >= 12 && base::StartsWith(b, "RIFF") && b.substr(8, 4) == "WAVE") return "audio/wav";
  if (base::StartsWith(b, "fLaC")) return "audio/flac";
  struct ByExt {
    const char* ext;
    const char* mime;
  };
  static constexpr ByExt kByExt[] = {
      {"mov", "video/quicktime"}, {"mkv", "video/x-matroska"}, {"wav", "audio/wav"}, {"m4a", "audio/mp4"},
      {"aac", "audio/aac"},       {"ogg", "audio/ogg"},        {"mp3", "audio/mpeg"}, {"webm", "video/webm"},
      {"flac", "audio/flac"},     {"opus", "audio/ogg"},
  };
  for (const ByExt& e : kByExt) {
    if (ext == e.ext) return e.mime;
  }
  return "video/mp4";
}

}  // namespace orva::files
