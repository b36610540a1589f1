// The skills folder as the skills commands see it: the one-time move of
// skills from earlier layouts into the skills root. Runs on the UI thread
// (synchronous commands only); takes no lock.
#pragma once

#include <filesystem>

#include "ipc/host.h"

namespace orva::skills {

// The skills root (files::skills_root), after copying what earlier layouts
// kept in <exe>/skills and <app data>/skills into it, unless
// <exe>/UserData/state/skills-layout-v1 says that was done. Copies only what
// is missing, never overwrites, skips the built-in skill names. The marker is
// written only when nothing failed, so a failed run is retried by the next
// call. Never fails.
std::filesystem::path MigrateSkillsLayout(const ipc::AppHandle& app);

// The path as text for the page, invalid UTF-8 replaced.
std::string PathText(const std::filesystem::path& path);

}  // namespace orva::skills
