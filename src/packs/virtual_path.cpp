/*
 * Turns paths from the page into in-pack paths, cuts text windows by code points, and builds the
 * JSON for listings and manifests. Path checks work on the text alone and do not look at whether
 * the entry exists.
 */
#include "packs/virtual_path.h"

#include "base/utf8.h"
#include "base/text.h"

namespace orva::packs {
namespace {

}  // namespace

Json ToJson(const PackDirEntry& r) { return Json{{"name", r.name}, {"is_dir", r.is_dir}}; }

Json ToJson(const PackManifestInfo& r) {
  return Json{{"id", r.id},
              {"displayName", r.displayName},
              {"version", r.version},
              {"entry", r.entry},
              {"source", r.source}};
}

Result<std::string> NormalizeVirtualPath(std::string_view root_label, std::string_view tag,
                                           std::string_view path) {
  std::string p(base::TrimWhiteSpace(path));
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
  // The slash in the prefix test lets through a longer name that merely begins with the root
  // label.
  if (p == root || base::StartsWith(p, root + "/")) {
    return Err("内置技能工具路径必须使用 " + std::string(tag) + " 内部标识");
  }
  if (p == tag) return std::string();
  const std::string tag_prefix = std::string(tag) + "/";
  if (base::StartsWith(p, tag_prefix)) p.erase(0, tag_prefix.size());
  if (p.empty()) return std::string();

  const auto bad = [&] { return Err("非法 " + std::string(tag) + " 虚拟路径"); };
  // Outer slashes are already gone, so a leading one can only come from a doubled slash after the
  // tag.
  if (p.find(':') != std::string::npos || p[0] == '/') return bad();
  bool first_part = true;
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find('/', start);
    if (end == std::string::npos) end = p.size();
    const std::string_view part = std::string_view(p).substr(start, end - start);
    if (!part.empty()) {
      if (part == "..") return bad();
      // A "." is refused only before the first real name: "./a" fails, while "a/./b" passes and is
      // returned unchanged.
      if (part == "." && first_part) return bad();
      if (part != ".") first_part = false;
    }
    start = end + 1;
  }
  return p;
}

TextWindow MakeTextWindow(std::string_view text, uint64_t offset, uint64_t max_chars) {
  return MakeTextWindow(text, offset, max_chars, base::Utf8Count(text));
}

// The total must belong to this very text, since it limits the start and decides whether a next
// offset is given.
TextWindow MakeTextWindow(std::string_view text, uint64_t offset, uint64_t max_chars, uint64_t total_chars) {
  TextWindow w;
  w.totalChars = total_chars;
  // An offset past the end becomes the end, which gives empty content and no next offset.
  const uint64_t start = offset < w.totalChars ? offset : w.totalChars;
  const uint64_t size = max_chars == 0 ? 1 : (max_chars < kMaxWindowChars ? max_chars : kMaxWindowChars);
  const size_t begin = base::Utf8Advance(text, 0, static_cast<size_t>(start), nullptr);
  size_t taken = 0;
  const size_t end_byte = base::Utf8Advance(text, begin, static_cast<size_t>(size), &taken);
  w.content.assign(text.substr(begin, end_byte - begin));
  w.offset = start;
  // Counts what was really taken, not what was asked for. With 10 code points, offset 8 and size
  // 5, two are taken, the end is 10 and no next offset is set.
  const uint64_t end = start + taken;
  if (end < w.totalChars) w.nextOffset = end;
  return w;
}

}  // namespace orva::packs
