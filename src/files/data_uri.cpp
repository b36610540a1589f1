#include "files/data_uri.h"

#include <sodium.h>

namespace orva::files {
namespace {

constexpr char kNoCommaText[] = "非法 data URI（缺少逗号分隔符）";
constexpr char kBase64FailText[] = "base64 解码失败: ";

int Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

Result<std::string> base64_decode_strict(std::string_view text) {
  if (text.size() % 4 != 0) {
    return Err("Invalid input length " + std::to_string(text.size()) + " (not a multiple of 4)");
  }
  size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t acc = 0;
  const size_t data_len = text.size() - pad;
  for (size_t i = 0; i < data_len; ++i) {
    int v = Base64Value(static_cast<unsigned char>(text[i]));
    if (v < 0) {
      return Err("Invalid symbol " + std::to_string(static_cast<unsigned char>(text[i])) + ", offset " +
                 std::to_string(i) + ".");
    }
    acc = (acc << 6) | static_cast<uint32_t>(v);
    if (i % 4 == 3) {
      out += static_cast<char>(acc >> 16);
      out += static_cast<char>((acc >> 8) & 0xFF);
      out += static_cast<char>(acc & 0xFF);
      acc = 0;
    }
  }
  if (pad == 2) {
    if (acc & 0x0F) return Err("Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[data_len - 1])) +
                               ", offset " + std::to_string(data_len - 1) + ".");
    out += static_cast<char>(acc >> 4);
  } else if (pad == 1) {
    if (acc & 0x03) return Err("Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[data_len - 1])) +
                               ", offset " + std::to_string(data_len - 1) + ".");
    out += static_cast<char>(acc >> 10);
    out += static_cast<char>((acc >> 2) & 0xFF);
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = HexValue(static_cast<unsigned char>(text[i + 1]));
      int lo = HexValue(static_cast<unsigned char>(text[i + 2]));
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

Result<std::string> decode_data_uri(std::string_view uri) {
  size_t comma = uri.find(',');
  if (comma == std::string_view::npos) return Err(kNoCommaText);
  std::string_view header = uri.substr(0, comma);
  std::string_view payload = uri.substr(comma + 1);
  if (header.find(";base64") != std::string_view::npos) {
    auto bytes = base64_decode_strict(payload);
    if (!bytes) return Err(kBase64FailText + bytes.error());
    return bytes;
  }
  return percent_decode(payload);
}

std::string media_mime_sniff(std::string_view b, std::string_view ext) {
  if (b.size() >= 12 && b.substr(4, 4) == "ftyp") {
    for (std::string_view audio : {"mp3", "wav", "m4a", "aac", "ogg", "flac", "opus"}) {
      if (ext == audio) return "audio/mp4";
    }
    return "video/mp4";
  }
  if (StartsWith(b, "\x1A\x45\xDF\xA3")) return "video/webm";
  if (StartsWith(b, "ID3")) return "audio/mpeg";
  if (b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) >= 0xE0) {
    return "audio/mpeg";
  }
  if (StartsWith(b, "OggS")) return "audio/ogg";
  if (b.size() >= 12 && StartsWith(b, "RIFF") && b.substr(8, 4) == "WAVE") return "audio/wav";
  if (StartsWith(b, "fLaC")) return "audio/flac";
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
