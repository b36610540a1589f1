/*
 * Decides and answers requests for local files. An AssetScope collects the granted folders and
 * files; PlanAsset checks the method, turns the address into a path, tests existence, scope and
 * file type, then works out status, headers and byte range without opening the file. ServeAsset
 * runs that plan and reads the chosen bytes into memory. Scope decisions compare canonical paths,
 * while addresses are only normalised as text. Refusals are plain-text answers with no body
 * source.
 */
#include "capability/asset_protocol.h"
#include "base/text.h"

#include <charconv>
#include <fstream>
#include <map>

namespace orva::capability {
namespace {

// Undoes percent escapes in one pass, so %2525 becomes %25 and not %. A % without two hex digits
// after it stays as it is, and + is not turned into a space.
std::string Decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 &&
        hex(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::optional<fs::path> Canonical(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  return c;
}

// Compares whole path components, so /media/works2 is not under /media/works. Both paths must be
// canonical, or a link or .. could make the answer wrong. A path equal to the root counts as under
// it.
bool IsUnder(const fs::path& file, const fs::path& root) {
  auto r = root.begin(), f = file.begin();
  for (; r != root.end(); ++r, ++f) {
    if (f == file.end() || *r != *f) return false;
  }
  return true;
}

// Takes digits only and must use up the whole text: 12x, a sign or a value past 64 bits fails.
// *out may be written even on failure.
bool ReadNumber(std::string_view text, uint64_t* out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size();
}

AssetAnswer Text(int status, std::string text) {
  AssetAnswer a;
  a.status = status;
  a.content_type = "text/plain; charset=utf-8";
  a.body.assign(text.begin(), text.end());
  return a;
}

}  // namespace

bool AssetScope::AllowRoot(const fs::path& folder) {
  if (!folder.is_absolute()) return false;
  // Normalised as text because the folder may not exist yet; /a/.. becomes / and is refused by the
  // next test.
  fs::path normal = folder.lexically_normal();
  if (normal == normal.root_path()) return false;
  std::lock_guard lock(mu_);
  roots_.insert(normal);
  return true;
}

bool AssetScope::AllowFile(const fs::path& file) {
  auto c = Canonical(file);
  std::error_code ec;
  if (!c || !fs::is_regular_file(*c, ec)) return false;
  std::lock_guard lock(mu_);
  // The resolved target is stored, so pointing a link elsewhere later does not carry the grant to
  // another file.
  files_.insert(*c);
  return true;
}

bool AssetScope::Allows(const fs::path& path) const {
  auto c = Canonical(path);
  if (!c) return false;
  std::lock_guard lock(mu_);
  if (files_.contains(*c)) return true;
  // Roots are resolved at each check: a root may be created, or moved
  // behind a link, after it was allowed.
  for (const fs::path& root : roots_) {
    auto r = Canonical(root);
    // A root that does not exist now grants nothing, and neither does one that resolves to /
    // through a link, which AllowRoot could not see from the text.
    if (r && *r != r->root_path() && IsUnder(*c, *r)) return true;
  }
  return false;
}

std::optional<fs::path> AssetPathFromUri(std::string_view uri_path) {
  if (!uri_path.empty() && uri_path.front() == '/') uri_path.remove_prefix(1);
  // The query and fragment are no part of the file's name.
  uri_path = uri_path.substr(0, uri_path.find_first_of("?#"));
  // Decoding follows the cut at ? and #, so an escaped %3F stays part of the name.
  // /%2Fhome%2Fa.mp4 has lost its first slash and decodes to /home/a.mp4; /home/a.mp4 has lost it
  // too and gets it back below.
  std::string path = Decode(uri_path);
  if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
  if (path.front() != '/') path.insert(path.begin(), '/');
  return fs::path(path).lexically_normal();
}

std::string MediaTypeFor(const fs::path& file) {
  static const std::map<std::string, std::string> types = {
      {".mp4", "video/mp4"},       {".m4v", "video/mp4"},         {".mov", "video/quicktime"},
      {".webm", "video/webm"},     {".mkv", "video/x-matroska"},  {".avi", "video/x-msvideo"},
      {".mp3", "audio/mpeg"},      {".wav", "audio/wav"},         {".m4a", "audio/mp4"},
      {".aac", "audio/aac"},       {".ogg", "audio/ogg"},         {".flac", "audio/flac"},
      {".opus", "audio/ogg"},      {".png", "image/png"},         {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},     {".gif", "image/gif"},         {".webp", "image/webp"},
      {".bmp", "image/bmp"},       {".svg", "image/svg+xml"},     {".ico", "image/x-icon"},
      {".avif", "image/avif"},     {".json", "application/json"}, {".txt", "text/plain; charset=utf-8"},
      {".md", "text/markdown; charset=utf-8"}, {".srt", "text/plain; charset=utf-8"},
      {".vtt", "text/vtt"},        {".pdf", "application/pdf"},
  };
  // Table keys are lower case and carry the dot. Only the last extension counts, so a.tar.gz looks
  // up .gz and gets the fallback type.
  std::string ext = base::LowerAscii(file.extension().string());
  auto it = types.find(ext);
  return it == types.end() ? "application/octet-stream" : it->second;
}

// With a size of 1000, bytes=0-99 gives 0..99, bytes=-200 gives 800..999, bytes=900-5000 gives
// 900..999 and bytes=1000- is unsatisfiable. Malformed text, such as bytes=5-2, leaves the kind at
// kWhole.
RangeRequest ParseRange(std::string_view header, uint64_t size) {
  RangeRequest r;
  std::string h = std::string(base::TrimAscii(header, base::kSpaceTab));
  if (h.rfind("bytes=", 0) != 0) return r;
  std::string range_text = std::string(base::TrimAscii(std::string_view(h).substr(6), base::kSpaceTab));
  // Several ranges in one request are answered with the whole file.
  if (range_text.find(',') != std::string::npos) return r;
  size_t dash = range_text.find('-');
  if (dash == std::string::npos) return r;
  std::string a = std::string(base::TrimAscii(std::string_view(range_text).substr(0, dash), base::kSpaceTab));
  std::string b = std::string(base::TrimAscii(std::string_view(range_text).substr(dash + 1), base::kSpaceTab));
  uint64_t first = 0, last = 0;
  if (a.empty()) {
    // A suffix: the last n bytes.
    if (!ReadNumber(b, &last)) return r;
    if (last == 0 || size == 0) return {RangeRequest::kUnsatisfiable};
    return {RangeRequest::kRange, size - std::min(last, size), size - 1};
  }
  if (!ReadNumber(a, &first)) return r;
  if (b.empty()) {
    // Keeps size - 1 from wrapping on an empty file; the first >= size test below then rejects the
    // range.
    last = size == 0 ? 0 : size - 1;
  } else if (!ReadNumber(b, &last) || last < first) {
    return r;
  }
  if (first >= size) return {RangeRequest::kUnsatisfiable};
  return {RangeRequest::kRange, first, std::min(last, size - 1)};
}

AssetPlan PlanAsset(const AssetScope& scope, std::string_view method, std::string_view uri_path,
                    std::string_view range_header, uint64_t max_range) {
  if (method != "GET" && method != "HEAD") return {Text(405, "asset requests must use GET"), {}};
  auto path = AssetPathFromUri(uri_path);
  if (!path) return {Text(400, kAssetBadAddress + std::string(uri_path)), {}};
  std::error_code ec;
  if (!fs::exists(*path, ec)) return {Text(404, kAssetMissing + path->string()), {}};
  if (!scope.Allows(*path)) return {Text(403, kAssetRefused + path->string()), {}};
  // A folder inside the scope gets this far but has no bytes to serve.
  if (!fs::is_regular_file(*path, ec)) return {Text(404, kAssetMissing + path->string()), {}};
  uint64_t size = fs::file_size(*path, ec);
  if (ec) return {Text(500, kAssetUnreadable + path->string()), {}};

  AssetAnswer a;
  a.content_type = MediaTypeFor(*path);
  a.headers.emplace_back("Accept-Ranges", "bytes");
  a.headers.emplace_back("Cache-Control", "no-cache");
  RangeRequest range = ParseRange(range_header, size);
  uint64_t first = 0, count = size;
  if (range.kind == RangeRequest::kUnsatisfiable) {
    AssetAnswer u = Text(416, "range not satisfiable");
    u.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return {std::move(u), {}};
  }
  if (range.kind == RangeRequest::kRange) {
    first = range.first;
    // bytes=0- on a file of 20971520 bytes under the default cap gives a count of 8388608 and the
    // header bytes 0-8388607/20971520. A whole-file answer is not capped. The end computed below
    // relies on max_range being at least 1.
    count = std::min(range.last - range.first + 1, max_range);
    a.status = 206;
    a.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                std::to_string(first + count - 1) + "/" + std::to_string(size));
  }
  a.headers.emplace_back("Content-Length", std::to_string(count));
  // HEAD gets the same headers, Content-Length included, but no source, so ServeAsset reads
  // nothing.
  if (method == "HEAD") return {std::move(a), {}};
  return {std::move(a), AssetBodySource{*path, first, count}};
}

AssetAnswer ServeAsset(const AssetScope& scope, std::string_view method, std::string_view uri_path,
                       std::string_view range_header) {
  AssetPlan plan = PlanAsset(scope, method, uri_path, range_header);
  if (!plan.source) return std::move(plan.head);
  const AssetBodySource& src = *plan.source;
  std::ifstream in(src.file, std::ios::binary);
  if (!in) return Text(500, kAssetUnreadable + src.file.string());
  in.seekg(static_cast<std::streamoff>(src.first));
  plan.head.body.resize(src.count);
  in.read(reinterpret_cast<char*>(plan.head.body.data()), static_cast<std::streamsize>(src.count));
  // A file that shrank after planning, or a failed seek, reads short; an error goes out instead of
  // a body that contradicts Content-Length.
  if (static_cast<uint64_t>(in.gcount()) != src.count) return Text(500, kAssetUnreadable + src.file.string());
  return std::move(plan.head);
}

}  // namespace orva::capability
