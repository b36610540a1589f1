/*
 * Turns a chosen folder or .md file into a folder directly under the skills root, with each
 * failure answered as a text. The source check yields a name, an entry file and perhaps a folder,
 * and whether the folder is set decides what is checked and how it is copied. Preview and import
 * share that check, so they derive name and target alike. The import then fills a dot-named
 * sibling of the target, verifies it and renames it into place. No state is kept between calls, so
 * a preview reserves nothing.
 */
#include "skills/skill_import.h"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "base/os_error.h"
#include "files/skills_folder.h"
#include "files/text_encoding.h"
#include "base/utf8.h"
#include "base/text.h"

namespace orva::skills {
namespace {

namespace fs = std::filesystem;

constexpr char kNoSkillMdText[] = "该文件夹缺少 SKILL.md，不是有效技能";
constexpr char kSkillMdNotRegularText[] = "SKILL.md 不是普通文件，不能作为技能导入";
constexpr char kBadFolderNameText[] = "无法解析技能文件夹名";
constexpr char kMissingPathText[] = "选择的技能路径不存在";
constexpr char kOnlyMdText[] = "单文件技能只支持 .md 文件";
constexpr char kNotRegularFileText[] = "所选技能文件不是普通文件，不能导入";
constexpr char kBadParentNameText[] = "无法解析 SKILL.md 的父文件夹名";
constexpr char kBadFileNameText[] = "无法解析技能文件名";
constexpr char kSourceHoldsRootText[] = "所选文件夹包含用户技能目录，不能作为技能导入";
constexpr char kStagedMissingText[] = "技能导入暂存校验失败：缺少 SKILL.md";
// This text and the next end in a colon because the system's error text is appended to them.
constexpr char kCannotMoveOldText[] = "无法替换旧技能（可能仍被占用）：";
constexpr char kSwapFailedText[] = "技能导入失败，旧版本已保留：";
constexpr char kNotFolderText[] = "源路径不是有效技能文件夹";

std::string ReservedText(const std::string& name) {
  return "技能名称「" + name + "」为软件保留名称，不能导入或覆盖";
}
std::string ExistsText(const std::string& name) {
  return "技能「" + name + "」已存在，请确认替换后再导入";
}

// A trailing "/" would leave std::filesystem without a last name.
fs::path WithoutTrailingSeparators(std::string text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  // "/skills/demo//" becomes "/skills/demo", whose last name is "demo"; a lone "/" is kept, as the
  // loop stops at one character.
  return fs::path(text);
}

// A usable name: valid text that, trimmed, is neither empty nor "." or "..".
std::optional<std::string> UsableName(const fs::path& name) {
  const std::string text = name.string();
  if (text.empty() || !base::IsValidUtf8(text)) return std::nullopt;
  const std::string trimmed = std::string(base::TrimWhiteSpace(text));
  if (trimmed.empty() || trimmed == "." || trimmed == "..") return std::nullopt;
  // Trimming serves only the test: the name is returned as it stands on disk, outer spaces
  // included.
  return text;
}

// Looks at the entry itself, not at what a link points to, so a dangling link still counts as
// occupying the name. A path whose status cannot be read counts as absent.
bool Exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// Errors are dropped so that a failed cleanup does not hide the error or result the caller is
// about to return.
void RemoveAllQuietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

// Characters a name may not carry: those file systems refuse and controls.
bool IsForbiddenAscii(unsigned char c) {
  return c < 0x20 || c == 0x7F || c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' ||
         c == '"' || c == '<' || c == '>' || c == '|';
}

// Makes a front matter value usable as one folder name; the result may be empty, which the caller
// must handle. For example, "a:b. " in double quotes loses the quotes, then the outer space, then
// the colon, then the final dot, and ends as ab.
std::string SanitiseName(std::string value) {
  value = std::string(base::TrimWhiteSpace(value));
  size_t b = 0, e = value.size();
  while (b < e && (value[b] == '\'' || value[b] == '"')) ++b;
  while (e > b && (value[e - 1] == '\'' || value[e - 1] == '"')) --e;
  value = std::string(base::TrimWhiteSpace(std::string_view(value).substr(b, e - b)));
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    const unsigned char c = value[i];
    if (IsForbiddenAscii(c)) continue;
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < value.size() && static_cast<unsigned char>(value[i + 1]) <= 0x9F &&
        static_cast<unsigned char>(value[i + 1]) >= 0x80) {
      // Skips the second byte as well; dropping only C2 would leave a stray continuation byte and
      // break the UTF-8.
      ++i;
      continue;
    }
    out.push_back(static_cast<char>(c));
  }
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  return out;
}

// Whether the folder being imported holds the skills root: copying it would
// copy the staging folder into itself without end.
bool HoldsRoot(const fs::path& folder, const fs::path& root) {
  std::error_code ec;
  const fs::path a = fs::canonical(folder, ec);
  if (ec) return false;
  // The root may not exist before the first import, so only its existing part is resolved; the
  // source folder must exist in full.
  const fs::path b = fs::weakly_canonical(root, ec);
  if (ec) return false;
  auto ai = a.begin();
  auto bi = b.begin();
  for (; ai != a.end(); ++ai, ++bi) {
    // Comparing whole components keeps /a/b from matching /a/bc, while /a/b does hold /a/b/c.
    // Equal paths run through the loop and count as holding too.
    if (bi == b.end() || *ai != *bi) return false;
  }
  return true;
}

// The checks every step of an import repeats: source, target, containment.
struct Checked {
  SkillSource source;
  fs::path target;
};

Result<Checked> CheckSource(const fs::path& root, const fs::path& src) {
  auto source = ValidateSkillSource(src);
  if (!source) return source.take_error();
  // The name is either one path component or a sanitised value without "/", and "." and ".." are
  // refused, so the target is a direct child of the root.
  fs::path target = root / source->name;
  const fs::path& origin = source->folder ? *source->folder : source->entry;
  if (Status st = files::CheckImportTarget(origin, target); !st) return st.take_error();
  if (source->folder && HoldsRoot(*source->folder, root)) return Err(kSourceHoldsRootText);
  return Checked{std::move(*source), std::move(target)};
}

Status CopyEntryFile(const fs::path& entry, const fs::path& staging) {
  std::error_code ec;
  if (!fs::create_directory(staging, ec)) {
    // An existing folder makes create_directory return false without an error, so one is set here;
    // staging must start out new.
    if (!ec) ec = std::make_error_code(std::errc::file_exists);
    return Err(base::OsErrorText(ec));
  }
  fs::copy_file(entry, staging / "SKILL.md", fs::copy_options::none, ec);
  if (ec) return Err(base::OsErrorText(ec));
  return Ok();
}

}  // namespace

Result<SkillSource> ValidateSkillSource(const fs::path& src_in) {
  const fs::path src = WithoutTrailingSeparators(src_in.string());
  std::error_code ec;
  SkillSource out;
  if (fs::is_directory(src, ec)) {
    const fs::path skill_md = src / "SKILL.md";
    // The link itself is examined here, unlike the chosen path, which may be a link to a folder.
    const fs::file_status st = fs::symlink_status(skill_md, ec);
    if (!fs::exists(st)) return Err(kNoSkillMdText);
    // A link could bring in a file from outside the skill, a FIFO would
    // block the copy: only a regular file counts.
    if (!fs::is_regular_file(st)) return Err(kSkillMdNotRegularText);
    auto name = UsableName(src.filename());
    if (!name) return Err(kBadFolderNameText);
    out = {*name, skill_md, src};
  } else {
    if (!fs::exists(fs::status(src, ec))) return Err(kMissingPathText);
    if (!base::EqualsIgnoreAsciiCase(src.extension().string(), ".md")) return Err(kOnlyMdText);
    if (!fs::is_regular_file(src, ec)) return Err(kNotRegularFileText);
    std::optional<std::string> name;
    if (base::EqualsIgnoreAsciiCase(src.filename().string(), "SKILL.md")) {
      // The stem would be "SKILL" for every such file, so the parent folder supplies the name.
      // This fallback must be usable even when the front matter names the skill.
      name = UsableName(src.parent_path().filename());
      if (!name) return Err(kBadParentNameText);
    } else {
      name = UsableName(src.stem());
      if (!name) return Err(kBadFileNameText);
    }
    if (auto declared = ReadSkillFrontMatterName(src)) name = declared;
    out = {*name, src, std::nullopt};
  }
  // Checked last, once the name is final, so a reserved name is caught whether it comes from the
  // path or the front matter.
  if (files::IsReservedSkillName(out.name)) return Err(ReservedText(out.name));
  return out;
}

std::optional<std::string> FrontMatterName(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  if (text.substr(0, 3) != "---") return std::nullopt;
  text.remove_prefix(3);
  while (!text.empty() && (text.front() == '\r' || text.front() == '\n')) text.remove_prefix(1);
  // The closing marker must start a line. In "---\nname: Demo\n---" the text left after the
  // opening is "name: Demo\n---", so end is 10 and the block is "name: Demo".
  const size_t end = text.find("\n---");
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view block = text.substr(0, end);
  while (true) {
    const size_t nl = block.find('\n');
    std::string_view line = block.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t colon = line.find(':');
    // Keys are trimmed and compared without case, so an indented "Name" matches too. The first
    // match decides: if its value is unusable, later lines are not tried.
    if (colon != std::string_view::npos &&
        base::EqualsIgnoreAsciiCase(std::string(base::TrimWhiteSpace(line.substr(0, colon))), "name")) {
      std::string value = SanitiseName(std::string(line.substr(colon + 1)));
      if (value.empty() || value == "." || value == "..") return std::nullopt;
      return value;
    }
    if (nl == std::string_view::npos) return std::nullopt;
    block.remove_prefix(nl + 1);
  }
}

std::optional<std::string> ReadSkillFrontMatterName(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  // An empty file sets a failure flag on the output stream only, so it passes the check below and
  // simply yields no name.
  bytes << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return FrontMatterName(files::DecodeText(bytes.str()));
}

Status CopySkillTree(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (!fs::create_directory(to, ec)) {
    if (!ec) ec = std::make_error_code(std::errc::file_exists);
    return Err(base::OsErrorText(ec));
  }
  // The shared folder copy skips links and special files; `to` is new, so
  // its never-overwrite rule changes nothing here.
  return files::CopyDirRecursive(from, to);
}

SkillImportFs DefaultSkillImportFs() {
  SkillImportFs ops;
  ops.rename = [](const fs::path& a, const fs::path& b) {
    std::error_code ec;
    fs::rename(a, b, ec);
    return ec;
  };
  ops.now_ns = [] {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    // A clock set before 1970 gives 0, as a negative count would wrap to a huge unsigned number.
    return ns > 0 ? static_cast<uint64_t>(ns) : uint64_t{0};
  };
  return ops;
}

Result<SkillImportPreview> PreviewSkillImport(const fs::path& root, std::string_view src) {
  auto checked = CheckSource(root, std::string(base::TrimWhiteSpace(src)));
  if (!checked) return checked.take_error();
  // Only looks: neither the root nor a staging folder is created here.
  return SkillImportPreview{checked->source.name, Exists(checked->target)};
}

Result<std::string> ImportSkill(const fs::path& root, std::string_view src_text, bool replace_existing,
                                 const SkillImportFs& ops) {
  const fs::path src = std::string(base::TrimWhiteSpace(src_text));
  auto first = CheckSource(root, src);
  if (!first) return first.take_error();
  // Refuses before the root is created or anything is copied.
  if (Exists(first->target) && !replace_existing) return Err(ExistsText(first->source.name));

  // The source may have changed while the user confirmed: check again.
  auto checked = CheckSource(root, src);
  if (!checked) return checked.take_error();
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return Err(base::OsErrorText(ec));
  // CheckSource made this check when the root might not have existed; it is repeated now that the
  // root is there.
  if (Status st = files::CheckImportTarget(
          checked->source.folder ? *checked->source.folder : checked->source.entry, checked->target);
      !st) {
    return st.take_error();
  }
  const std::string& name = checked->source.name;
  const fs::path& target = checked->target;

  const std::string n = std::to_string(ops.now_ns());
  // Staging and backup sit beside the target, so the swap needs only renames within one folder.
  // For "demo" and stamp 5 they are ".demo.skill-import-5" and ".demo.skill-backup-5".
  const fs::path staging = root / ("." + name + ".skill-import-" + n);
  const fs::path backup = root / ("." + name + ".skill-backup-" + n);

  Status staged = checked->source.folder ? CopySkillTree(*checked->source.folder, staging)
                                         : CopyEntryFile(checked->source.entry, staging);
  if (!staged) {
    RemoveAllQuietly(staging);
    return staged.take_error();
  }
  std::error_code st_ec;
  // The tree copy leaves out links, so a SKILL.md that became one after the check would be missing
  // here. The old skill is still untouched at this point.
  if (!fs::is_regular_file(fs::symlink_status(staging / "SKILL.md", st_ec))) {
    RemoveAllQuietly(staging);
    return Err(kStagedMissingText);
  }

  bool moved_old = false;
  if (Exists(target)) {
    // The target may have appeared since the first test, while the copy was running.
    if (!replace_existing) {
      RemoveAllQuietly(staging);
      return Err(ExistsText(name));
    }
    if (std::error_code mv = ops.rename(target, backup)) {
      RemoveAllQuietly(staging);
      return Err(kCannotMoveOldText + base::OsErrorText(mv));
    }
    // Records that the backup holds the old version, which decides both the rollback and the final
    // cleanup.
    moved_old = true;
  }
  // The target name is free by now. If this rename fails, the old version goes back first, and
  // only then is the staged copy deleted.
  if (std::error_code swap = ops.rename(staging, target)) {
    if (moved_old) (void)ops.rename(backup, target);  // nothing more can be done if this fails
    RemoveAllQuietly(staging);
    return Err(kSwapFailedText + base::OsErrorText(swap));
  }
  if (moved_old) RemoveAllQuietly(backup);  // a leftover backup harms nothing
  return name;
}

Result<std::string> ImportSkillFolder(const fs::path& root, std::string_view src) {
  const std::string trimmed = std::string(base::TrimWhiteSpace(src));
  std::error_code ec;
  // A missing path and a plain file get the same text here, before the general import could accept
  // a single .md file.
  if (!fs::is_directory(trimmed, ec)) return Err(kNotFolderText);
  return ImportSkill(root, trimmed, false);
}

}  // namespace orva::skills
