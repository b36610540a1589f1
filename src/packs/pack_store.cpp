/*
 * Keeps the active snapshot of a pack and answers listings, existence checks and windowed reads
 * from it. Current hands out the snapshot, building it when the slot is empty, and the read
 * functions then work on the shared pack without a store lock. They normalise the path first and
 * search the ordered file map, where folders exist only as prefixes of file keys. ReadPackFile
 * fetches a pack's raw bytes from disk.
 */
#include "packs/pack_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <system_error>

#include "base/os_error.h"
#include "base/utf8.h"
#include "base/text.h"

namespace orva::packs {
namespace {

}  // namespace

Result<std::optional<PackRef>> PackStore::Read() const {
  try {
    std::lock_guard<std::mutex> lock(slot_mu_);
    return slot_;
  } catch (const std::system_error&) {
    return Err(label_ + " 缓存锁异常");
  }
}

Result<PackRef> PackStore::Store(ProtectedPack pack) {
  auto ref = std::make_shared<const ProtectedPack>(std::move(pack));
  PackRef previous;  // released after the lock, so a last reader's free runs unlocked
  try {
    std::lock_guard<std::mutex> lock(slot_mu_);
    if (slot_) previous = std::move(*slot_);
    slot_ = ref;
  } catch (const std::system_error&) {
    return Err(label_ + " 缓存锁异常");
  }
  return ref;
}

Result<std::unique_lock<std::mutex>> PackStore::LockBuild() {
  try {
    return std::unique_lock<std::mutex>(build_mu_);
  } catch (const std::system_error&) {
    return Err(label_ + " 构建锁异常");
  }
}

Result<PackRef> PackStore::Current(const PackBuilder& build) {
  auto held = Read();
  if (!held) return held.take_error();
  if (*held) return **held;
  auto lock = LockBuild();
  if (!lock) return lock.take_error();
  // Looks again under the build lock: another thread may have finished its build while this one
  // waited, and without this check its snapshot would be replaced by a second build.
  held = Read();
  if (!held) return held.take_error();
  if (*held) return **held;
  // The slot mutex is not held here, so Read stays quick during a long build. `build` must not
  // call Current, Rebuild or LockBuild on this store, since build_mu_ is not recursive.
  auto pack = build();
  if (!pack) return pack.take_error();
  return Store(std::move(*pack));
}

Result<PackRef> PackStore::Rebuild(const PackBuilder& build) {
  // Callers already holding LockBuild must use Store instead, or this would lock the same mutex
  // twice.
  auto lock = LockBuild();
  if (!lock) return lock.take_error();
  auto pack = build();
  if (!pack) return pack.take_error();
  return Store(std::move(*pack));
}

PackManifestInfo PackManifestInfoOf(const ProtectedPack& pack) {
  return {pack.manifest.id, pack.manifest.displayName, pack.manifest.version, pack.manifest.entry,
          pack.source};
}

Result<std::vector<PackDirEntry>> PackListDir(const ProtectedPack& pack, const PackNames& names,
                                                std::string_view path) {
  auto p = NormalizeVirtualPath(names.root_label, names.tag, path);
  if (!p) return p.take_error();
  // The slash keeps "docs" from matching "docs2/a"; the root's empty prefix matches every key.
  const std::string prefix = p->empty() ? std::string() : *p + "/";
  std::map<std::string, bool> entries;
  // Keys are ordered, so the keys below the prefix form one run.
  for (auto it = pack.files.lower_bound(prefix); it != pack.files.end(); ++it) {
    const std::string& key = it->first;
    if (!base::StartsWith(key, prefix)) break;
    if (key.size() == prefix.size()) continue;
    const std::string_view rest = std::string_view(key).substr(prefix.size());
    const size_t slash = rest.find('/');
    const bool is_dir = slash != std::string_view::npos;
    // With prefix "docs/", the key "docs/img/a.png" leaves "img/a.png", whose slash at 3 gives the
    // folder "img"; "docs/b.txt" leaves no slash, so the whole rest is a file name.
    auto [e, inserted] = entries.try_emplace(std::string(rest.substr(0, slash)), is_dir);
    // A name found both as a file and as a folder is listed once, as a folder.
    if (!inserted && is_dir) e->second = true;
  }
  std::vector<PackDirEntry> out;
  out.reserve(entries.size());
  for (auto& [name, is_dir] : entries) out.push_back({name, is_dir});
  return out;
}

Result<bool> PackExists(const ProtectedPack& pack, const PackNames& names, std::string_view path) {
  auto p = NormalizeVirtualPath(names.root_label, names.tag, path);
  if (!p) return p.take_error();
  if (p->empty()) return true;
  if (pack.files.count(*p)) return true;
  const std::string prefix = *p + "/";
  // This is the first key not ordered before the prefix; if it does not start with the prefix, no
  // key does.
  auto it = pack.files.lower_bound(prefix);
  return it != pack.files.end() && base::StartsWith(it->first, prefix);
}

Result<TextWindow> PackReadFile(const ProtectedPack& pack, const PackNames& names,
                                  std::string_view path, std::optional<uint64_t> offset,
                                  std::optional<uint64_t> max_chars) {
  auto p = NormalizeVirtualPath(names.root_label, names.tag, path);
  if (!p) return p.take_error();
  auto it = pack.files.find(*p);
  if (it == pack.files.end()) return Err(names.tag + " 文件不存在: " + std::string(path));
  // Validation and counting scan the whole file, so the pack's memo keeps their outcome and later
  // windows skip the scan.
  const TextFacts facts = pack.text_facts.Get(it->second, [](std::string_view bytes) {
    TextFacts f;
    f.utf8_error = base::Utf8Error(bytes);
    if (f.utf8_error.empty()) f.chars = base::Utf8Count(bytes);
    return f;
  });
  if (!facts.utf8_error.empty()) return Err(names.tag + " 文件不是 UTF-8: " + facts.utf8_error);
  TextWindow w = MakeTextWindow(it->second, offset.value_or(0), max_chars.value_or(kDefaultWindowChars),
                             facts.chars);
  w.path = names.root_label + "/" + *p;
  return w;
}

Result<std::string> ReadPackFile(const std::filesystem::path& path, const PackKind& kind) {
  // O_NONBLOCK: a FIFO or device put in place of a slot must not hang the
  // UI thread; for regular files it changes nothing.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  auto fail = [&](int err) { return Err(path.string() + ": " + base::OsErrorText(err)); };
  if (fd < 0) return fail(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // close may overwrite errno, so it is saved first.
    const int err = errno;
    ::close(fd);
    return fail(err);
  }
  if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > kPackMaxBytes) {
    ::close(fd);
    return Err(kind.label + " 包长度非法");
  }
  std::string out;
  out.resize(S_ISREG(st.st_mode) ? static_cast<size_t>(st.st_size) : 0);
  size_t got = 0;
  for (;;) {
    // A full buffer grows even at the expected size, because a read of 0 is what proves the end: a
    // 100-byte file fills 100, grows to 65,636, reads 0 and is cut back to 100.
    if (got == out.size()) {
      if (out.size() > kPackMaxBytes) break;  // grew while read: the opener refuses it
      out.resize(out.size() + 65536);
    }
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(err);
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  out.resize(got);
  return out;
}

}  // namespace orva::packs
