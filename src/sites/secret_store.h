// The secrets of API sites and MCP servers in the system credential store.
//
// Two families, each with its own service name, rules and lock: API-site
// secrets (owner = lowered site id, key = input key) and MCP server secrets
// (owner = server id as given, key = environment variable name). Each value
// lives at account "<owner>/<key>"; the owner's key list lives at
// "<owner>/__index" as a compact JSON array in byte order. Nothing is cached
// and nothing is rolled back: every operation documents what a failure in
// the middle leaves behind. A family's lock left by a fault makes every
// later call of that family fail with the access text.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/credential_store.h"
#include "sites/fault_lock.h"

namespace orva::sites {

inline constexpr char kApiSiteService[] = "com.brennwick.kestrelpalvo.api-sites";
inline constexpr char kMcpService[] = "com.brennwick.kestrelpalvo.mcp-servers";

using platform::CredentialBackend;
using platform::SystemCredentialBackend;
using SecretMap = std::map<std::string, std::string>;

class SecretStore {
 public:
  explicit SecretStore(CredentialBackend& backend) : backend_(backend) {}

  // Index first (only when the key is new), then the value; a failed value
  // write leaves the key indexed.
  Status SetApiSiteSecret(std::string_view site_id, std::string_view key, std::string_view value);
  // The keys that have an entry; the index is not consulted.
  Result<SecretMap> GetApiSiteSecrets(std::string_view site_id, const std::vector<std::string>& keys);
  // Value first, then the index (deleted when left empty).
  Status ClearApiSiteSecret(std::string_view site_id, std::string_view key);
  // Every indexed value in key order, then the index; stops at the first failure.
  Status DeleteApiSiteSecrets(std::string_view site_id);

  Result<SecretMap> GetMcpServerSecrets(std::string_view server_id);
  // Afterwards exactly `secrets` is stored: union index, values, removal of
  // old keys, final index.
  Status SetMcpServerSecrets(std::string_view server_id, const SecretMap& secrets);
  Status ClearMcpServerSecrets(std::string_view server_id);

  // Marks a family's lock as left by a fault (tests only).
  void TEST_PoisonApiSiteLock();

 // One family's service, key rule and index texts.
  struct Family;

 private:
  Result<std::vector<std::string>> ReadIndex(const Family& f, const std::string& owner);
  Status WriteIndex(const Family& f, const std::string& owner, const std::vector<std::string>& keys);
  Result<bool> Get(const Family& f, const std::string& account, std::string* value);
  Status Set(const Family& f, const std::string& account, std::string_view value);
  Status Delete(const Family& f, const std::string& account);
  // Every indexed value in key order, then the index itself.
  Status DeleteOwner(const Family& f, const std::string& owner);

  CredentialBackend& backend_;
  FaultLock api_lock_;
  FaultLock mcp_lock_;
};

// The process-wide store over the system backend.
SecretStore& SystemSecretStore();

}  // namespace orva::sites
