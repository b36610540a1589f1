/*
 * Builds JSON objects from the two skill records, with one key per struct member, spelled like the
 * member.
 */
#include "skills/skill_records.h"

namespace orva::skills {

Json ToJson(const SkillRoot& r) {
  return Json{{"path", r.path}, {"source", r.source}, {"writable", r.writable},
              {"available", r.available}};
}

Json ToJson(const SkillImportPreview& r) {
  return Json{{"name", r.name}, {"replacesExisting", r.replacesExisting}};
}

}  // namespace orva::skills
