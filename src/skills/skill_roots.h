// The folders that may hold skills: the program's own skills root and,
// on request, the skill folders other agent tools keep in the home folder.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ipc/host.h"
#include "skills/skill_records.h"
#include "base/result.h"

namespace orva::skills {

// Reads one environment variable; null when unset.
using EnvLookup = std::function<const char*(const char*)>;

// The home folder: USERPROFILE, else HOME; an empty value counts as unset
// (an empty home would turn the system roots into paths relative to the
// working folder). Fails with "无法定位系统用户目录".
Result<std::string> HomeFolder(const EnvLookup& env);

// [app root] or, with `include_system`, [app, .agent, .agents, .codex]
// roots. The app root is created (a failure is ignored) and always
// available; the others are available when they are existing folders. The
// home folder's roots are never created.
Result<std::vector<SkillRoot>> ListSkillRoots(const ipc::AppHandle& app, bool include_system,
                                                const EnvLookup& env);

}  // namespace orva::skills
