#include "files/path_guard.h"

#include <fcntl.h>

#include "files/beneath.h"
#include "base/utf8.h"
#include "base/path_segments.h"
#include "files/text_encoding.h"

namespace orva::files {
namespace {

namespace fs = std::filesystem;

// rel's components may only be "." and plain names: no leading separator,
// no drive letter, no "..". "\" counts as a separator.
bool RelIsPlain(const std::string& rel) {
  if (rel.empty()) return true;
  // A NUL would cut the path short at the system boundary.
  if (rel.find('\0') != std::string::npos) return false;
  if (rel[0] == '/' || rel[0] == '\\') return false;
  if (base::StartsWithDriveLetter(rel)) return false;
  for (std::string_view name : base::SplitPathSegments(rel)) {
    if (name == "..") return false;
  }
  return true;
}

}  // namespace

bool PathStartsWith(const fs::path& inner, const fs::path& outer) {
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

std::string PathText(const fs::path& path) { return base::SanitizeUtf8(path.native()); }

fs::path JoinUnderRoot(const std::string& root, const std::string& rel) {
  std::string joined = root;
  if (joined.empty() || joined.back() != '/') joined += '/';
  for (char c : rel) joined += c == '\\' ? '/' : c;
  return fs::path(joined);
}

Status CheckRel(const std::string& rel) {
  if (!RelIsPlain(rel)) return Err(kBadRelText + rel);
  return Ok();
}

Result<fs::path> ResolveUnderRoot(const std::string& root, const std::string& rel) {
  if (Status s = CheckRel(rel); !s) return s.take_error();
  // An empty root would make rel a path from the file system's root.
  if (root.empty()) return Err(kEscapesRootText + rel);

  fs::path joined_path = JoinUnderRoot(root, rel);

  auto dir = RootDir::Open(root, rel, false);
  if (!dir) {
    // Nothing exists below a root that does not exist yet, so nothing there
    // can lead out of it; a root that cannot be judged is refused.
    if (dir.error().rfind(kEscapesRootText, 0) == 0) return dir.take_error();
    return joined_path;
  }
  // The kernel judges the path as it would follow it: a lookup that steps
  // out, through links dangling or not, fails; a missing name cannot be
  // followed anywhere.
  auto opened = dir->OpenBelow(rel, O_PATH, 0);
  if (!opened && opened.error().rfind(kEscapesRootText, 0) == 0) return opened.take_error();
  return joined_path;
}

}  // namespace orva::files
