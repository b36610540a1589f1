#include "files/path_guard.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "files/text_encoding.h"

namespace orva::files {
namespace {

namespace fs = std::filesystem;

// Links followed while judging one path; a deeper chain counts as a loop.
constexpr int kMaxLinkDepth = 40;

// The canonical form of an existing path, links followed. The kernel's
// name for an O_PATH descriptor costs three calls whatever the depth;
// realpath (one lstat per component) is the fallback without /proc.
std::optional<fs::path> Canonical(const fs::path& p) {
  if (p.empty()) return std::nullopt;
  int fd = ::open(p.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  char buf[PATH_MAX + 1];
  ssize_t n = ::readlink(proc, buf, PATH_MAX);
  ::close(fd);
  if (n > 0 && buf[0] == '/') return fs::path(std::string(buf, static_cast<size_t>(n)));
  char* resolved = ::realpath(p.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  fs::path out(resolved);
  std::free(resolved);
  return out;
}

// rel's components may only be "." and plain names: no leading separator,
// no drive letter, no "..". "\" counts as a separator.
bool RelIsPlain(const std::string& rel) {
  if (rel.empty()) return true;
  // A NUL would cut the path short at the system boundary.
  if (rel.find('\0') != std::string::npos) return false;
  if (rel[0] == '/' || rel[0] == '\\') return false;
  if (rel.size() >= 2 && rel[1] == ':' &&
      ((rel[0] >= 'A' && rel[0] <= 'Z') || (rel[0] >= 'a' && rel[0] <= 'z'))) {
    return false;
  }
  size_t start = 0;
  while (start <= rel.size()) {
    size_t end = rel.find_first_of("/\\", start);
    if (end == std::string::npos) end = rel.size();
    if (rel.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

enum class Verdict { kInside, kOutside, kUnknown };

// Judges `p` by its deepest existing ancestor. A link that cannot be
// resolved (dangling, or a loop) is judged by where it points, so that
// creating a file through it cannot land outside the root.
Verdict Judge(const fs::path& p, const fs::path& canonical_root, int depth) {
  if (depth > kMaxLinkDepth) return Verdict::kOutside;
  fs::path cur = p;
  for (;;) {
    if (auto canon = Canonical(cur)) {
      return path_starts_with(*canon, canonical_root) ? Verdict::kInside : Verdict::kOutside;
    }
    struct stat st {};
    if (::lstat(cur.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      std::error_code ec;
      fs::path target = fs::read_symlink(cur, ec);
      if (ec) return Verdict::kOutside;
      if (target.is_relative()) target = cur.parent_path() / target;
      fs::path rest = p.lexically_relative(cur);
      fs::path next = (rest.empty() || rest == ".") ? target : target / rest;
      Verdict v = Judge(next.lexically_normal(), canonical_root, depth + 1);
      return v == Verdict::kUnknown ? Verdict::kOutside : v;
    }
    fs::path parent = cur.parent_path();
    if (parent.empty() || parent == cur) return Verdict::kUnknown;
    cur = parent;
  }
}

}  // namespace

bool path_starts_with(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o) {
    // A trailing separator shows up as an empty last component.
    if (o->empty()) continue;
    while (i != inner.end() && i->empty()) ++i;
    if (i == inner.end() || *i != *o) return false;
    ++i;
  }
  return true;
}

std::string path_text(const fs::path& path) { return sanitize_utf8(path.native()); }

Result<fs::path> resolve_under_root(const std::string& root, const std::string& rel) {
  if (!RelIsPlain(rel)) return Err(kBadRelText + rel);
  // An empty root would make rel a path from the file system's root.
  if (root.empty()) return Err(kEscapesRootText + rel);

  std::string joined = root;
  if (joined.empty() || joined.back() != '/') joined += '/';
  for (char c : rel) joined += c == '\\' ? '/' : c;
  fs::path joined_path(joined);

  std::optional<fs::path> canonical_root = Canonical(root);
  if (!canonical_root) return joined_path;
  if (Judge(joined_path, *canonical_root, 0) == Verdict::kOutside) {
    return Err(kEscapesRootText + rel);
  }
  return joined_path;
}

}  // namespace orva::files
