#include "packs/virtual_path.h"

#include "packs/utf8.h"

namespace orva::packs {
namespace {

// Length in bytes of a Unicode White_Space character at the start of `s`, or 0.
size_t SpaceAt(std::string_view s) {
  if (s.empty()) return 0;
  const unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (s.size() >= 2 && c == 0xC2) {
    const unsigned char d = static_cast<unsigned char>(s[1]);
    if (d == 0x85 || d == 0xA0) return 2;
  }
  if (s.size() >= 3) {
    const unsigned char d = static_cast<unsigned char>(s[1]);
    const unsigned char e = static_cast<unsigned char>(s[2]);
    if (c == 0xE1 && d == 0x9A && e == 0x80) return 3;                 // U+1680
    if (c == 0xE2 && d == 0x80 && (e <= 0x8A || e == 0xA8 || e == 0xA9 || e == 0xAF)) {
      return 3;                                                         // U+2000..200A, 2028, 2029, 202F
    }
    if (c == 0xE2 && d == 0x81 && e == 0x9F) return 3;                 // U+205F
    if (c == 0xE3 && d == 0x80 && e == 0x80) return 3;                 // U+3000
  }
  return 0;
}

// The same at the end of `s`.
size_t SpaceBefore(std::string_view s) {
  for (size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    const std::string_view tail = s.substr(s.size() - len);
    if (SpaceAt(tail) == len) return len;
  }
  return 0;
}

std::string_view TrimSpace(std::string_view s) {
  while (size_t n = SpaceAt(s)) s.remove_prefix(n);
  while (size_t n = SpaceBefore(s)) s.remove_suffix(n);
  return s;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

Json ToJson(const PackDirEntry& r) { return Json{{"name", r.name}, {"is_dir", r.is_dir}}; }

Json ToJson(const PackManifestInfo& r) {
  return Json{{"id", r.id},
              {"displayName", r.displayName},
              {"version", r.version},
              {"entry", r.entry},
              {"source", r.source}};
}

Result<std::string> normalize_virtual_path(std::string_view root_label, std::string_view tag,
                                           std::string_view path) {
  std::string p(TrimSpace(path));
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  const size_t first = p.find_first_not_of('/');
  if (first == std::string::npos) {
    p.clear();
  } else {
    p = p.substr(first, p.find_last_not_of('/') - first + 1);
  }
  const std::string root(root_label);
  if (p == root || StartsWith(p, root + "/")) {
    return Err("内置技能工具路径必须使用 " + std::string(tag) + " 内部标识");
  }
  if (p == tag) return std::string();
  const std::string tag_prefix = std::string(tag) + "/";
  if (StartsWith(p, tag_prefix)) p.erase(0, tag_prefix.size());
  if (p.empty()) return std::string();

  const auto bad = [&] { return Err("非法 " + std::string(tag) + " 虚拟路径"); };
  if (p.find(':') != std::string::npos || p[0] == '/') return bad();
  bool first_part = true;
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find('/', start);
    if (end == std::string::npos) end = p.size();
    const std::string_view part = std::string_view(p).substr(start, end - start);
    if (!part.empty()) {
      if (part == "..") return bad();
      if (part == "." && first_part) return bad();
      if (part != ".") first_part = false;
    }
    start = end + 1;
  }
  return p;
}

TextWindow text_window(std::string_view text, uint64_t offset, uint64_t max_chars) {
  return text_window(text, offset, max_chars, utf8_count(text));
}

TextWindow text_window(std::string_view text, uint64_t offset, uint64_t max_chars, uint64_t total_chars) {
  TextWindow w;
  w.totalChars = total_chars;
  const uint64_t start = offset < w.totalChars ? offset : w.totalChars;
  const uint64_t size = max_chars == 0 ? 1 : (max_chars < kMaxWindowChars ? max_chars : kMaxWindowChars);
  const size_t begin = utf8_advance(text, 0, static_cast<size_t>(start), nullptr);
  size_t taken = 0;
  const size_t end_byte = utf8_advance(text, begin, static_cast<size_t>(size), &taken);
  w.content.assign(text.substr(begin, end_byte - begin));
  w.offset = start;
  const uint64_t end = start + taken;
  if (end < w.totalChars) w.nextOffset = end;
  return w;
}

}  // namespace orva::packs
