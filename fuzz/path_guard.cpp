// The path guard against a small real tree holding links. Oracle: every
// path the guard accepts must resolve, as the kernel follows it (dangling
// links too), to a place inside the root.
//
// Input: one byte choosing the lookup (bit 0: the component walk instead of
// the kernel's beneath lookup), then the relative path.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "files/beneath.h"
#include "files/path_guard.h"
#include "fuzz_support.h"

namespace fs = std::filesystem;

namespace {

struct Tree {
  std::string root;       // as the page gives it
  fs::path real_root;     // canonical
};

// base/root: a/b.txt, a/c/, in -> a, up -> a/.., self -> ., out -> ../outside,
// abs -> <base>/outside, dangling_out -> ../outside/none, dangling_in -> a/none,
// deep -> a/c/../../../outside, loop -> loop, a/back -> ../out, a/c/top -> /
// base/outside: secret
Tree MakeTree() {
  fs::path base = orva::fuzz::ScratchDir("guard");
  fs::path root = base / "root";
  fs::create_directories(root / "a" / "c");
  fs::create_directories(base / "outside");
  std::ofstream(root / "a" / "b.txt") << "b";
  std::ofstream(base / "outside" / "secret") << "s";
  auto link = [&](const fs::path& target, const fs::path& at) { fs::create_symlink(target, root / at); };
  link("a", "in");
  link("a/..", "up");
  link(".", "self");
  link("../outside", "out");
  link(base / "outside", "abs");
  link("../outside/none", "dangling_out");
  link("a/none", "dangling_in");
  link("a/c/../../../outside", "deep");
  link("loop", "loop");
  link("../out", "a/back");
  link("/", "a/c/top");
  return {root.string(), fs::canonical(root)};
}

// Where the kernel takes `path`: the deepest existing place it reaches,
// following a dangling link at the end to where a create would land.
fs::path KernelPlace(fs::path path) {
  for (int hops = 0; hops < 64; ++hops) {
    int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd >= 0) {
      char buf[PATH_MAX + 1];
      std::string proc = "/proc/self/fd/" + std::to_string(fd);
      ssize_t n = readlink(proc.c_str(), buf, PATH_MAX);
      close(fd);
      if (n < 0) orva::fuzz::Fail("readlink /proc", path.string());
      return fs::path(std::string(buf, static_cast<size_t>(n)));
    }
    if (errno == ELOOP) return {};  // never reaches anything
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      // A dangling link: a create through it lands at its target.
      char buf[PATH_MAX + 1];
      ssize_t n = readlink(path.c_str(), buf, PATH_MAX);
      if (n < 0) return {};
      fs::path target(std::string(buf, static_cast<size_t>(n)));
      path = target.is_absolute() ? target : path.parent_path() / target;
      continue;
    }
    if (!path.has_relative_path()) return path;
    fs::path parent = path.parent_path();
    if (parent == path) return path;
    path = parent;
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Tree tree = MakeTree();
  if (size == 0) return 0;
  orva::files::TEST_ForceComponentWalk(data[0] & 1);
  std::string rel(reinterpret_cast<const char*>(data + 1), size - 1);

  auto joined = orva::files::ResolveUnderRoot(tree.root, rel);
  if (!joined.ok()) return 0;
  fs::path place = KernelPlace(*joined);
  if (!place.empty() && !orva::files::PathStartsWith(place, tree.real_root)) {
    orva::fuzz::Fail("accepted path leaves the root", "rel=" + rel + " -> " + place.string());
  }
  return 0;
}
