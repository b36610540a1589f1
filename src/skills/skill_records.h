// The records the skill commands write: a skills root and an import
// preview. Members in declared order.
#pragma once

#include <string>

#include "base/json.h"

namespace orva::skills {

struct SkillRoot {
  std::string path;
  std::string source;  // "app", "agent", "agents" or "codex"
  bool writable = false;
  bool available = false;
};

struct SkillImportPreview {
  std::string name;
  bool replacesExisting = false;
};

Json ToJson(const SkillRoot& r);
Json ToJson(const SkillImportPreview& r);

}  // namespace orva::skills
