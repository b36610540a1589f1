// Replacing a file so that no reader ever sees it half-written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace orva::files {

// The temporary sibling of an atomic write:
// "<folder>/.<name>.tmp.<pid>.<unix-ns>" ("output" when there is no name).
std::filesystem::path AtomicTempPath(const std::filesystem::path& target);

// Creates missing parent folders, writes the bytes to the temporary sibling,
// flushes it to disk and renames it over `path`. On failure the target is
// unchanged and the answer is the I/O error's text; a failed rename removes
// the temporary file.
Status WriteFileAtomic(const std::filesystem::path& path, std::string_view bytes);
Status WriteFileAtomic(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// The same inside the open folder `dir` for its entry `name`; the rename
// replaces `name` itself, a link there included, never what it points to.
Status WriteFileAtomicAt(int dir, const std::string& name, std::string_view bytes);

// Creates a fresh temporary sibling of `name` in `dir` (open for writing in
// `*fd`) and answers its name.
Result<std::string> MakeTempFileAt(int dir, const std::string& name, int* fd_out);

// Renames the written temporary file `temp` over `name` in `dir`; a failed
// rename removes `temp`. The folder is then flushed, so that the new name
// survives a crash, and swept of temporary files that earlier writes left
// there, both on a background thread within moments (until then a crash
// leaves the old version whole).
Status CommitTempAt(int dir, const std::string& temp, const std::string& name);

// Waits until every folder flush and sweep asked for so far has run.
void FlushPendingFolders();

// Whether `name` has the shape of an atomic write's temporary file
// (".<name>.tmp.<pid>.<digits>").
bool IsAtomicTempName(std::string_view name);

// Removes, in `dir`, temporary files of atomic writes last changed more
// than `min_age_seconds` ago (left by a crash; a live write renames its
// file within moments).
void SweepStaleTempsAt(int dir, int64_t min_age_seconds = 60);

}  // namespace orva::files
