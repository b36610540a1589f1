/*
 * Turns folders on disk into lists of works and of orphan folders. ScanProjects first collects
 * candidate folders, then has ReadProjectSummary read each project.json through SummarySax, which
 * picks out a few members during parsing; large scans split this reading over threads that share
 * one result vector, each writing its own range. ScanOrphans instead looks for folders without a
 * project.json and uses CountFilesRecursive to drop those holding no files. Both list folders
 * through ForEachEntry, so an unlistable folder simply contributes nothing.
 */
#include "files/works_scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <algorithm>
#include <set>
#include <thread>
#include <system_error>
#include <utility>

#include "files/text_encoding.h"
#include "files/works_roots.h"
#include "base/utf8.h"

namespace orva::files {
namespace {

using Sax = nlohmann::json::json_sax_t;

// Scans of this many works or more read their project.json files on up to
// kMaxScanThreads threads.
constexpr size_t kWorksPerScanThread = 64;
constexpr size_t kMaxScanThreads = 8;

// Reads the few members the scan needs while the parser checks that the
// whole text is one JSON document; no tree is built. A member given twice
// takes its last value.
class SummarySax : public Sax {
 public:
  std::optional<std::string> id;
  double updated_at = 0;
  uint64_t shots = 0;
  uint64_t assets = 0;
  std::optional<std::string> product_type;

  bool null() override { return Scalar(); }
  bool boolean(bool) override { return Scalar(); }
  bool number_integer(number_integer_t v) override { return Number(static_cast<double>(v)); }
  bool number_unsigned(number_unsigned_t v) override { return Number(static_cast<double>(v)); }
  bool number_float(number_float_t v, const string_t&) override { return Number(v); }
  bool string(string_t& v) override {
    // Depth 1 means directly inside the outermost value, so this string belongs to the member last
    // named by key_. Deeper strings matter only as possible array elements.
    if (depth_ == 1) {
      Member();
      if (key_ == "id") id = std::move(v);
      if (key_ == "productType") product_type = std::move(v);
    } else {
      CountElement();
    }
    return true;
  }
  bool binary(binary_t&) override { return Scalar(); }
  bool start_object(std::size_t) override { return Open(false); }
  bool key(string_t& k) override {
    // Keys of nested objects are ignored, so an "id" inside a shot cannot pass for the work's own
    // id.
    if (depth_ == 1) key_ = std::move(k);
    return true;
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(true); }
  bool end_array() override { return Close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    // Returning false makes sax_parse answer false, and the caller then drops the work.
    return false;
  }

 private:
  // A member value of the top object resets what that key held before.
  void Member() {
    if (key_ == "id") id.reset();
    if (key_ == "productType") product_type.reset();
    if (key_ == "updatedAt") updated_at = 0;
    if (key_ == "shots") shots = 0;
    if (key_ == "assets") assets = 0;
  }
  void CountElement() {
    // Only direct elements count. For "shots":[{"a":1},2] the object and the 2 are seen at depth 2
    // and give 2, while the 1 inside the object is at depth 3 and is passed over.
    if (depth_ == 2 && counter_ != nullptr) ++*counter_;
  }
  bool Scalar() {
    if (depth_ == 1) Member();
    else CountElement();
    return true;
  }
  bool Number(double v) {
    if (depth_ == 1) {
      Member();
      if (key_ == "updatedAt") updated_at = v;
    } else {
      CountElement();
    }
    return true;
  }
  bool Open(bool array) {
    if (depth_ == 1) {
      Member();
      // Cleared first, so that a member other than a "shots" or "assets" array, an object named
      // "shots" included, counts nothing.
      counter_ = nullptr;
      if (array && key_ == "shots") counter_ = &shots;
      if (array && key_ == "assets") counter_ = &assets;
    } else {
      CountElement();
    }
    ++depth_;
    return true;
  }
  bool Close() {
    --depth_;
    if (depth_ == 1) counter_ = nullptr;
    return true;
  }

  // Number of open objects and arrays. A top-level array also reaches depth 1, but key_ then stays
  // empty, so no member matches and the missing id rejects the document.
  int depth_ = 0;
  std::string key_;
  // Points at shots or assets while that array is open, otherwise null.
  uint64_t* counter_ = nullptr;
};

bool ReadWholeFile(const std::filesystem::path& path, std::string* out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // The size only saves reallocations; the loop reads until end of file, so a file that grows or
  // shrinks meanwhile does no harm.
  if (fstat(fd, &st) == 0 && st.st_size > 0) out->reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  bool ok = true;
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A read interrupted by a signal is repeated instead of failing the file.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    out->append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return ok;
}

bool IsFolder(const std::filesystem::directory_entry& entry) {
  std::error_code ec;
  return entry.is_directory(ec);
}

bool IsRegularFile(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// The result serves as text for summaries and name checks; folders are still opened through
// entry.path(), which keeps the original bytes.
std::string NameOf(const std::filesystem::directory_entry& entry) {
  return base::SanitizeUtf8(entry.path().filename().native());
}

// Visits the entries of `dir` in listing order; an unlistable folder gives
// none and an entry that cannot be read ends nothing but itself.
template <class F>
void ForEachEntry(const std::filesystem::path& dir, F f) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) f(*it);
}

uint64_t CountFiles(const std::filesystem::path& folder, std::set<std::pair<dev_t, ino_t>>& ancestors) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return 0;
  auto key = std::make_pair(st.st_dev, st.st_ino);
  if (!ancestors.insert(key).second) return 0;  // a link back up the tree
  uint64_t count = 0;
  ForEachEntry(folder, [&](const std::filesystem::directory_entry& entry) {
    // Whatever is not a folder counts as one file, a dangling link included.
    count += IsFolder(entry) ? CountFiles(entry.path(), ancestors) : 1;
  });
  // The set holds only the folders on the current path. Without this erase, a folder reached
  // through two sibling links would be counted once instead of twice.
  ancestors.erase(key);
  return count;
}

}  // namespace

Json ToJson(const ProjectSummary& s) {
  Json out = Json::object();
  out["id"] = s.id;
  out["name"] = s.name;
  out["updatedAt"] = s.updatedAt;
  out["shots"] = s.shots;
  out["assets"] = s.assets;
  out["hasProjectJson"] = s.hasProjectJson;
  if (s.productType) out["productType"] = *s.productType;
  return out;
}

Json ToJson(const OrphanWork& o) {
  Json out = Json::object();
  out["name"] = o.name;
  out["fileCount"] = o.fileCount;
  return out;
}

std::optional<ProjectSummary> ReadProjectSummary(const std::filesystem::path& folder,
                                                   const std::string& name,
                                                   const std::optional<std::string>& line) {
  ProjectSummary summary;
  summary.name = name;
  std::filesystem::path file = folder / "project.json";
  // This test also keeps a FIFO named project.json from being opened, which could block the scan.
  if (!IsRegularFile(file)) {
    summary.id = "dir:" + name;
    summary.productType = line;
    return summary;
  }
  std::string text;
  if (!ReadWholeFile(file, &text)) return std::nullopt;
  // The parser would skip a byte-order mark; a strict UTF-8 reader does not.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) return std::nullopt;
  SummarySax sax;
  // Members may already be filled when a later syntax error appears, so nothing in sax is used
  // unless the whole parse succeeds.
  if (!nlohmann::json::sax_parse(text, &sax)) return std::nullopt;
  if (!sax.id || sax.id->empty()) return std::nullopt;
  summary.id = std::move(*sax.id);
  summary.updatedAt = sax.updated_at;
  summary.shots = sax.shots;
  summary.assets = sax.assets;
  summary.hasProjectJson = true;
  summary.productType = line ? line : sax.product_type;
  return summary;
}

std::vector<ProjectSummary> ScanProjects(const std::filesystem::path& workspace) {
  // First the listing (cheap, in order), then the project.json reads, which
  // dominate: large archives spread them over a few threads and keep order.
  struct Candidate {
    std::filesystem::path folder;
    std::string name;
    std::optional<std::string> line;
  };
  std::vector<Candidate> candidates;
  ForEachEntry(workspace, [&](const std::filesystem::directory_entry& entry) {
    if (!IsFolder(entry)) return;
    std::string name = NameOf(entry);
    if (name == ".palvo" || name == ".comic" || name == ".ecom") {
      // Drops the dot: works in ".comic" get the line "comic".
      std::string line = name.substr(1);
      ForEachEntry(entry.path(), [&](const std::filesystem::directory_entry& work) {
        if (!IsFolder(work)) return;
        std::string work_name = NameOf(work);
        if (work_name.empty() || work_name[0] == '.') return;
        candidates.push_back({work.path(), std::move(work_name), line});
      });
    } else if (!name.empty() && name[0] != '.') {
      candidates.push_back({entry.path(), std::move(name), std::nullopt});
    }
  });

  // One slot per candidate: threads write different elements, so no lock is needed and the listing
  // order survives whichever thread finishes first.
  std::vector<std::optional<ProjectSummary>> read(candidates.size());
  auto read_range = [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      read[i] = ReadProjectSummary(candidates[i].folder, candidates[i].name, candidates[i].line);
    }
  };
  // hardware_concurrency may answer 0, hence the floor of 1. With 200 works and enough hardware
  // threads, 200 / 64 gives 3; fewer than 128 works give at most 1 and stay on the calling thread.
  size_t threads = std::min<size_t>({kMaxScanThreads, std::max(1u, std::thread::hardware_concurrency()),
                                     candidates.size() / kWorksPerScanThread});
  if (threads <= 1) {
    read_range(0, candidates.size());
  } else {
    std::vector<std::thread> workers;
    // Rounded up so that no work is left over: 200 works on 3 threads give chunks of 67, that is 0
    // to 67, 67 to 134 and 134 to 200, ends excluded. The calling thread takes the first.
    size_t chunk = (candidates.size() + threads - 1) / threads;
    for (size_t begin = chunk; begin < candidates.size(); begin += chunk) {
      workers.emplace_back(read_range, begin, std::min(candidates.size(), begin + chunk));
    }
    read_range(0, chunk);
    // The workers use read and candidates by reference, so they must finish before the results are
    // collected.
    for (auto& w : workers) w.join();
  }

  std::vector<ProjectSummary> out;
  out.reserve(read.size());
  for (auto& s : read) {
    if (s) out.push_back(std::move(*s));
  }
  return out;
}

uint64_t CountFilesRecursive(const std::filesystem::path& folder) {
  std::set<std::pair<dev_t, ino_t>> ancestors;
  return CountFiles(folder, ancestors);
}

std::vector<OrphanWork> ScanOrphans(const std::filesystem::path& archive) {
  std::vector<OrphanWork> out;
  ForEachEntry(archive, [&](const std::filesystem::directory_entry& entry) {
    if (!IsFolder(entry)) return;
    std::string name = NameOf(entry);
    if (name.empty() || name[0] == '.' || IsWorkspaceFolderName(name)) return;
    // Checked before counting, which spares a walk through the whole tree of a folder that is not
    // an orphan anyway.
    if (IsRegularFile(entry.path() / "project.json")) return;
    uint64_t files = CountFilesRecursive(entry.path());
    if (files >= 1) out.push_back(OrphanWork{name, files});
  });
  return out;
}

}  // namespace orva::files
