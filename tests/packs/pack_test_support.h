// Fixtures of the pack tests: scoped folders, packs made at test time (with
// fresh keys or with the program's build keys), and hostcall runs.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "packs/pack_writer.h"
#include "packs/protected_pack.h"
#include "packs/tar_writer.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace orva::packs::testing {

using ::orva::testing::TempDir;

// The manifest text of a pack.
std::string ManifestJson(const std::string& id, const std::string& version,
                         const std::string& entry = "SKILL.md");

// A tar archive with a manifest and the given files (path, content).
std::string ArchiveWith(const std::string& manifest,
                        const std::vector<std::pair<std::string, std::string>>& files);

// A complete pack file around a tar archive.
std::string SealArchive(const PackKind& kind, const std::string& tar, const PackSigningKeys& keys);

// A QV pack of `version` holding SKILL.md and the given files.
std::string QvPack(const std::string& version, const PackSigningKeys& keys,
                   const std::vector<std::pair<std::string, std::string>>& files = {});

// The program's own key set of a kind ("qv", "velmor"), read from the
// build's key folder.
PackSigningKeys ProgramKeys(const std::string& kind);

PackKeys OpenKeys(const PackSigningKeys& k);

inline constexpr auto& WriteBytes = ::orva::testing::WriteFile;
inline constexpr auto& ReadBytes = ::orva::testing::ReadFile;

// Runs build/hostcall with the given resource and data folders; answers its
// output ("OK ..." or "ERR ...", without the final newline).
std::string Hostcall(const std::filesystem::path& resource_dir, const std::filesystem::path& exe_dir,
                     const std::string& command, const std::string& args_json);

}  // namespace orva::packs::testing
