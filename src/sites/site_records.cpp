/*
 * Converts the site records to JSON for replies and reads a catalogue entry back from JSON,
 * reporting the first member that does not fit.
 */
#include "sites/site_records.h"

#include <optional>

#include "ipc/args.h"
#include "ipc/records.h"

namespace orva::sites {

Json ToJson(const OnlineSiteEntry& r) {
  return Json{{"version", r.version},       {"url", r.url},     {"sha256", r.sha256},
              {"signature", r.signature},   {"notes", r.notes}, {"publishedAt", r.publishedAt}};
}

Json ToJson(const OnlineSiteCatalog& r) {
  Json sites = Json::object();
  for (const auto& [id, entry] : r.sites) sites[id] = ToJson(entry);
  // An empty list is spelled out as an array, so the page receives [] for "rejected".
  return Json{{"updatedAt", r.updatedAt},
              {"sites", sites},
              {"rejected", r.rejected.empty() ? Json::array() : Json(r.rejected)}};
}

Json ToJson(const ApiSiteInstallResult& r) {
  return Json{{"id", r.id}, {"path", r.path}, {"updated", r.updated}};
}

Result<OnlineSiteEntry> ReadOnlineSiteEntry(const Json& v) {
  if (!v.is_object()) return Err(ipc::InvalidType(v, "struct OnlineSiteEntry"));
  OnlineSiteEntry e;
  std::string error;
  std::optional<std::string> notes, published;
  // The || chain stops at the first failing reader, so `error` describes that member and the later
  // ones are not looked at.
  if (!ipc::RequiredString(v, "version", &e.version, &error) || !ipc::RequiredString(v, "url", &e.url, &error) ||
      !ipc::RequiredString(v, "sha256", &e.sha256, &error) ||
      !ipc::RequiredString(v, "signature", &e.signature, &error) ||
      !ipc::OptionalString(v, "notes", &notes, &error) ||
      !ipc::OptionalString(v, "publishedAt", &published, &error)) {
    return Err(error);
  }
  // An absent optional member becomes an empty string; after this point the two cases can no
  // longer be told apart.
  e.notes = notes.value_or("");
  e.publishedAt = published.value_or("");
  return e;
}

Result<Json> ReadOnlineSiteEntryArg(const Json& v) { return ipc::RecordAsJson(ReadOnlineSiteEntry(v)); }

}  // namespace orva::sites
