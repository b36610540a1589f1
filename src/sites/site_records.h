// The records the site commands write and read: the online catalogue and its
// entries (an entry is also an argument) and the result of an install.
// Members in declared order, maps in key order.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace orva::sites {

struct OnlineSiteEntry {
  std::string version;
  std::string url;
  std::string sha256;
  std::string signature;
  std::string notes;        // empty when absent
  std::string publishedAt;  // empty when absent
};

struct OnlineSiteCatalog {
  std::string updatedAt;
  std::map<std::string, OnlineSiteEntry> sites;  // ascending byte order of ids
  std::vector<std::string> rejected;
};

struct ApiSiteInstallResult {
  std::string id;
  std::string path;
  bool updated = false;
};

Json ToJson(const OnlineSiteEntry& r);
Json ToJson(const OnlineSiteCatalog& r);
Json ToJson(const ApiSiteInstallResult& r);

// The entry, or the JSON reader's description of the problem.
Result<OnlineSiteEntry> ReadOnlineSiteEntry(const Json& v);
// The same reader in the form a record argument takes.
Result<Json> ReadOnlineSiteEntryArg(const Json& v);

}  // namespace orva::sites
