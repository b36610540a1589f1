/*
 * Converts the pack records to JSON and reads a manifest back out of it, where the first problem
 * found ends the reading with its error text.
 */
#include "packs/pack_records.h"

#include "ipc/args.h"
#include "ipc/records.h"

namespace orva::packs {

Json ToJson(const TextWindow& r) {
  // `truncated` is derived from nextOffset here, so the two cannot disagree: a next offset of
  // 16000 gives true, and none gives null and false.
  return Json{{"content", r.content},
              {"path", r.path},
              {"offset", r.offset},
              {"nextOffset", r.nextOffset ? Json(*r.nextOffset) : Json(nullptr)},
              {"truncated", r.nextOffset.has_value()},
              {"totalChars", r.totalChars}};
}

Json ToJson(const HotUpdateManifest& r) {
  return Json{{"id", r.id},
              {"version", r.version},
              {"minAppVersion", r.minAppVersion},
              {"url", r.url},
              {"sha256", r.sha256},
              {"releasedAt", r.releasedAt ? Json(*r.releasedAt) : Json(nullptr)}};
}

Result<HotUpdateManifest> ReadHotUpdateManifest(const Json& v) {
  if (!v.is_object()) return Err(ipc::InvalidType(v, "struct HotUpdateManifest"));
  HotUpdateManifest m;
  std::string error;
  // The || chain stops at the first reader that fails, so `error` describes the earliest bad
  // member in this order and later ones go unread.
  if (!ipc::RequiredString(v, "id", &m.id, &error) || !ipc::RequiredString(v, "version", &m.version, &error) ||
      !ipc::RequiredString(v, "minAppVersion", &m.minAppVersion, &error) ||
      !ipc::RequiredString(v, "url", &m.url, &error) || !ipc::RequiredString(v, "sha256", &m.sha256, &error) ||
      !ipc::OptionalString(v, "releasedAt", &m.releasedAt, &error)) {
    return Err(error);
  }
  return m;
}

Result<Json> ReadHotUpdateManifestArg(const Json& v) { return ipc::RecordAsJson(ReadHotUpdateManifest(v)); }

}  // namespace orva::packs
