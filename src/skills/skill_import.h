// Importing a skill (a folder with SKILL.md, or one Markdown file) into the
// skills root: the source check, the name from the folder or the file's
// front matter, and the staged copy that is swapped in by renames with the
// old version kept aside until the new one is in place.
//
// Synchronous, UI thread; no lock guards the skills folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "skills/skill_records.h"
#include "base/result.h"

namespace orva::skills {

// What the source check found.
struct SkillSource {
  std::string name;              // the folder name the skill gets in the root
  std::filesystem::path entry;   // the file that becomes SKILL.md
  std::optional<std::filesystem::path> folder;  // set for a folder skill
};

// Checks a chosen path and derives the skill's name. A folder needs a
// regular file SKILL.md and is named after itself; a file must be a regular
// .md file and is named after its folder (SKILL.md) or its stem, unless its
// front matter gives a name. Reserved names are refused.
Result<SkillSource> ValidateSkillSource(const std::filesystem::path& src);

// The sanitised `name` of a Markdown text's front matter, or nothing.
std::optional<std::string> FrontMatterName(std::string_view text);
// The same for a file (decoded with decode_text); nothing when unreadable.
std::optional<std::string> ReadSkillFrontMatterName(const std::filesystem::path& file);

// Copies a skill folder into a new folder `to` (which must not exist).
// Folders and regular files are copied; symbolic links, FIFOs, sockets and
// devices are left out. Answers the first I/O error's text.
Status CopySkillTree(const std::filesystem::path& from, const std::filesystem::path& to);

// The file operations of an import, replaceable by tests to inject faults.
struct SkillImportFs {
  std::function<std::error_code(const std::filesystem::path&, const std::filesystem::path&)> rename;
  std::function<uint64_t()> now_ns;  // nanoseconds since 1970 (0 before)
};
SkillImportFs DefaultSkillImportFs();

// {name, replacesExisting} for `src` (trimmed) against the skills `root`.
Result<SkillImportPreview> PreviewSkillImport(const std::filesystem::path& root,
                                                std::string_view src);

// Copies the skill at `src` (trimmed) into `root` under its name and
// answers the name. An existing skill of that name is refused unless
// `replace_existing`; then it is replaced as a whole, and kept when the
// swap fails.
Result<std::string> ImportSkill(const std::filesystem::path& root, std::string_view src,
                                 bool replace_existing,
                                 const SkillImportFs& fs_ops = DefaultSkillImportFs());

// ImportSkill for a folder only, never replacing.
Result<std::string> ImportSkillFolder(const std::filesystem::path& root, std::string_view src);

}  // namespace orva::skills
