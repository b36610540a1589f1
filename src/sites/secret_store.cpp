/*
 * Validates owners and keys, then turns each request into reads, writes and deletes on the
 * credential backend. Public methods take the family's lock, check their arguments, and work
 * through ReadIndex and WriteIndex for the key list and Get, Set and Delete for single entries. A
 * Family value carries what differs between the two kinds of secret, so the private methods serve
 * both. The backend is not asked here to enumerate accounts, so the index is the one way to find
 * an owner's values again; the order of index and value steps in each method follows from that.
 */
#include "sites/secret_store.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "base/json_parse.h"
#include "files/text_encoding.h"
#include "base/json.h"
#include "base/utf8.h"
#include "base/text.h"

namespace orva::sites {

namespace {

// Also returned when a lock is unusable or an account exceeds the entry limits, so this text does
// not prove that the backend was called.
constexpr char kAccessFailed[] = "系统凭据库访问失败，请确认系统凭据服务可用";
constexpr char kReadFailed[] = "系统凭据库读取失败，请确认系统凭据服务可用";
constexpr char kWriteFailed[] = "系统凭据库写入失败，请确认系统凭据服务可用";
constexpr char kDeleteFailed[] = "系统凭据库删除失败，请确认系统凭据服务可用";
constexpr char kBadSiteId[] = "API 站点 ID 不合法";
constexpr char kBadSiteKey[] = "API 站点密码输入键不合法";
constexpr char kBadSiteValue[] = "API 站点密钥不能为空且不能超过 64 KiB";
constexpr char kBadServerId[] = "MCP server ID 不合法";
constexpr char kBadMcpKey[] = "MCP 密钥键不合法";
constexpr char kBadMcpValue[] = "MCP 密钥不能为空且不能超过 64 KiB";

// First bound on a caller's value, in bytes. Set applies the tighter bound in UTF-16 units
// afterwards, so a value of 2000 ASCII letters passes here and is refused there with kWriteFailed.
constexpr size_t kMaxValueBytes = 65536;
// Limits of one stored entry, kept so that every entry stays portable to
// stores with the tighter limits of generic credentials.
constexpr size_t kMaxAccountBytes = 513;
constexpr size_t kMaxTargetBytes = 32767;
constexpr size_t kMaxSecretUtf16Units = 1280;

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// 1 to 128 bytes: an ASCII letter, then letters, digits, ".", "_" and "-".
bool IsPlainKey(std::string_view key) {
  // The empty test must come first, because key[0] is read in the same condition.
  if (key.empty() || key.size() > 128 || !IsAsciiLetter(key[0])) return false;
  return std::all_of(key.begin(), key.end(), [](char c) {
    return IsAsciiLetter(c) || IsDigit(c) || c == '.' || c == '_' || c == '-';
  });
}

// The two names with leading underscores need their own test, since IsPlainKey wants a letter
// first. "__index" passes neither test, which keeps a secret from overwriting the owner's key
// list.
Status CheckSiteKey(std::string_view key) {
  if (key == "__imageKey" || key == "__videoKey" || IsPlainKey(key)) return Ok();
  return Err(kBadSiteKey);
}

Status CheckMcpKey(std::string_view key) {
  if (IsPlainKey(key)) return Ok();
  return Err(kBadMcpKey);
}

// Returns the lowered id, and callers must build accounts from that result: "MySite" and "mysite"
// then reach the same entries.
Result<std::string> CheckSiteOwner(std::string_view id) {
  std::string lowered = base::LowerAscii(id);
  if (lowered.size() < 2 || lowered.size() > 64 || !(lowered[0] >= 'a' && lowered[0] <= 'z')) {
    return Err(kBadSiteId);
  }
  for (char c : lowered) {
    if (!(c >= 'a' && c <= 'z') && !IsDigit(c) && c != '-') return Err(kBadSiteId);
  }
  return lowered;
}

// Case is kept, so "Srv" and "srv" are two owners. As "/" is refused, the first slash of an
// account ends the owner.
Result<std::string> CheckMcpOwner(std::string_view id) {
  if (id.size() < 2 || id.size() > 96) return Err(kBadServerId);
  for (char c : id) {
    if (!IsAsciiLetter(c) && !IsDigit(c) && c != '_' && c != '-') return Err(kBadServerId);
  }
  return std::string(id);
}

// Code units of the UTF-16 form of valid UTF-8 text.
size_t Utf16Units(std::string_view text) {
  size_t units = 0;
  for (unsigned char c : text) {
    // Counting lead bytes is enough for valid input: a two-byte "é" adds 1, and a four-byte emoji
    // adds 2 for its surrogate pair while its three continuation bytes add nothing.
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    units += (c >= 0xF0) ? 2 : 1;
  }
  return units;
}

}  // namespace

// Holds plain pointers, so the texts and the service name must outlive it; the two instances below
// point at arrays of static storage.
struct SecretStore::Family {
  const char* service;
  Status (*check_key)(std::string_view);
  const char* corrupt_index;
  const char* unserialisable_index;
};

namespace {
const char kSiteCorrupt[] = "系统凭据库中的 API 站点索引已损坏";
const char kSiteUnserialisable[] = "无法序列化 API 站点凭据索引";
const char kMcpCorrupt[] = "系统凭据库中的 MCP 索引已损坏";
const char kMcpUnserialisable[] = "无法序列化 MCP 凭据索引";
}  // namespace

static const SecretStore::Family kSiteFamily{kApiSiteService, CheckSiteKey, kSiteCorrupt, kSiteUnserialisable};
static const SecretStore::Family kMcpFamily{kMcpService, CheckMcpKey, kMcpCorrupt, kMcpUnserialisable};

namespace {

std::string Account(const std::string& owner, std::string_view key) {
  return owner + "/" + std::string(key);
}

// The target length counts the service, one separator and the account. Accounts built from checked
// parts stay well inside: the longest is a 96-byte server id, a slash and a 128-byte key, 225
// bytes against 513.
bool EntryFits(const char* service, const std::string& account) {
  size_t target = account.size() + 1 + std::char_traits<char>::length(service);
  return account.size() <= kMaxAccountBytes && target >= 1 && target <= kMaxTargetBytes;
}

}  // namespace

// Three results: true with the text in `value`, false when there is no such entry, or an error.
// Callers must test the Result before the bool inside it.
Result<bool> SecretStore::Get(const Family& f, const std::string& account, std::string* value) {
  if (!EntryFits(f.service, account)) return Err(kAccessFailed);
  switch (backend_.Read(f.service, account, value)) {
    case CredentialBackend::Outcome::kOk:
      // Stored bytes that are not UTF-8 count as a failed read, so callers receive valid text or
      // nothing.
      if (!base::IsValidUtf8(*value)) return Err(kReadFailed);
      return true;
    case CredentialBackend::Outcome::kNotFound:
      return false;
    case CredentialBackend::Outcome::kFailed:
      break;
  }
  return Err(kReadFailed);
}

Status SecretStore::Set(const Family& f, const std::string& account, std::string_view value) {
  if (!EntryFits(f.service, account)) return Err(kAccessFailed);
  // The limit covers index texts too, so it bounds how many keys an owner can have. With 30-letter
  // keys, 38 of them make a 1255-character array, which fits, and 39 make 1288, which does not.
  if (Utf16Units(value) > kMaxSecretUtf16Units) return Err(kWriteFailed);
  if (!backend_.Write(f.service, account, value)) return Err(kWriteFailed);
  return Ok();
}

// A missing entry counts as deleted. The clearing methods rely on this when they are repeated
// after a partial failure.
Status SecretStore::Delete(const Family& f, const std::string& account) {
  if (!EntryFits(f.service, account)) return Err(kAccessFailed);
  if (backend_.Delete(f.service, account) == CredentialBackend::Outcome::kFailed) {
    return Err(kDeleteFailed);
  }
  return Ok();
}

Result<std::vector<std::string>> SecretStore::ReadIndex(const Family& f, const std::string& owner) {
  std::string text;
  auto found = Get(f, Account(owner, "__index"), &text);
  if (!found) return found.take_error();
  // No index entry means no keys; WriteIndex stores an empty list in the same way, by deleting the
  // entry.
  if (!*found) return std::vector<std::string>{};
  Json parsed = ParseOutsideJsonOrDiscarded(text);
  if (parsed.is_discarded() || !parsed.is_array()) return Err(f.corrupt_index);
  // The set removes duplicates and gives byte order, whatever order the stored array had.
  std::set<std::string> keys;
  for (const auto& item : parsed) {
    if (!item.is_string()) return Err(f.corrupt_index);
    const auto& key = item.get_ref<const std::string&>();
    // Stored keys pass the same rule as a caller's keys before they become part of an account. One
    // bad key fails the whole read, with the key text and not the corrupt-index text.
    if (auto st = f.check_key(key); !st) return st.take_error();
    keys.insert(key);
  }
  return std::vector<std::string>(keys.begin(), keys.end());
}

Status SecretStore::WriteIndex(const Family& f, const std::string& owner,
                               const std::vector<std::string>& keys) {
  std::string account = Account(owner, "__index");
  if (keys.empty()) return Delete(f, account);
  // Callers may pass duplicates, as SetMcpServerSecrets does with its union list; the set merges
  // them before writing.
  std::set<std::string> sorted(keys.begin(), keys.end());
  Json array = Json::array();
  for (const auto& k : sorted) array.push_back(k);
  std::string error;
  std::string text = WriteJson(array, &error);
  if (!error.empty()) return Err(f.unserialisable_index);
  return Set(f, account, text);
}

Status SecretStore::SetApiSiteSecret(std::string_view site_id, std::string_view key,
                                        std::string_view value) {
  FaultLock::Guard guard(api_lock_);
  if (!guard.usable()) return Err(kAccessFailed);
  auto owner = CheckSiteOwner(site_id);
  if (!owner) return owner.take_error();
  if (auto st = CheckSiteKey(key); !st) return st;
  if (value.empty() || value.size() > kMaxValueBytes) return Err(kBadSiteValue);
  auto index = ReadIndex(kSiteFamily, *owner);
  if (!index) return index.take_error();
  // Indexing comes before the value is written, so a stored value can be found by DeleteOwner even
  // if a later step fails. Replacing the value of a known key leaves the index untouched.
  if (std::find(index->begin(), index->end(), key) == index->end()) {
    index->emplace_back(key);
    if (auto st = WriteIndex(kSiteFamily, *owner, *index); !st) return st;
  }
  return Set(kSiteFamily, Account(*owner, key), value);
}

Result<SecretMap> SecretStore::GetApiSiteSecrets(std::string_view site_id,
                                                    const std::vector<std::string>& keys) {
  FaultLock::Guard guard(api_lock_);
  if (!guard.usable()) return Err(kAccessFailed);
  auto owner = CheckSiteOwner(site_id);
  if (!owner) return owner.take_error();
  SecretMap out;
  for (const auto& key : keys) {
    // Checked inside the loop, so one invalid key fails the call and drops the values already
    // collected.
    if (auto st = CheckSiteKey(key); !st) return st.take_error();
    std::string value;
    auto found = Get(kSiteFamily, Account(*owner, key), &value);
    if (!found) return found.take_error();
    if (*found) out[key] = std::move(value);
  }
  return out;
}

Status SecretStore::ClearApiSiteSecret(std::string_view site_id, std::string_view key) {
  FaultLock::Guard guard(api_lock_);
  if (!guard.usable()) return Err(kAccessFailed);
  auto owner = CheckSiteOwner(site_id);
  if (!owner) return owner.take_error();
  if (auto st = CheckSiteKey(key); !st) return st;
  // If this fails, the key is still indexed and a later DeleteOwner will try it again. If the
  // index update fails instead, a repeated call passes this step because the missing value counts
  // as deleted.
  if (auto st = Delete(kSiteFamily, Account(*owner, key)); !st) return st;
  auto index = ReadIndex(kSiteFamily, *owner);
  if (!index) return index.take_error();
  auto it = std::find(index->begin(), index->end(), key);
  if (it == index->end()) return Ok();
  index->erase(it);
  return WriteIndex(kSiteFamily, *owner, *index);
}

// The index goes last because it is the list of what remains. After a failure at the second of
// three keys, a retry reads the same index, passes over the first as already gone and continues.
Status SecretStore::DeleteOwner(const Family& f, const std::string& owner) {
  auto index = ReadIndex(f, owner);
  if (!index) return index.take_error();
  for (const auto& key : *index) {
    if (auto st = Delete(f, Account(owner, key)); !st) return st;
  }
  return Delete(f, Account(owner, "__index"));
}

Status SecretStore::DeleteApiSiteSecrets(std::string_view site_id) {
  FaultLock::Guard guard(api_lock_);
  if (!guard.usable()) return Err(kAccessFailed);
  auto owner = CheckSiteOwner(site_id);
  if (!owner) return owner.take_error();
  return DeleteOwner(kSiteFamily, *owner);
}

Result<SecretMap> SecretStore::GetMcpServerSecrets(std::string_view server_id) {
  FaultLock::Guard guard(mcp_lock_);
  if (!guard.usable()) return Err(kAccessFailed);
  auto owner = CheckMcpOwner(server_id);
  if (!owner) return owner.take_error();
  auto index = ReadIndex(kMcpFamily, *owner);
  if (!index) return index.take_error();
  SecretMap out;
  for (const auto& key : *index) {
    std::string value;
    auto found = Get(kMcpFamily, Account(*owner, key), &value);
    if (!found) return found.take_error();
    // An indexed key without a value is left out and is no error; an interrupted
    // SetMcpServerSecrets can leave such keys.
    if (*found) out[key] = std::move(value);
  }
  return out;
}

Status SecretStore::SetMcpServerSecrets(std::string_view server_id, const SecretMap& secrets) {
  FaultLock::Guard guard(mcp_lock_);
  if (!guard.usable()) return Err(kAccessFailed);
  auto owner = CheckMcpOwner(server_id);
  if (!owner) return owner.take_error();
  // The whole map is checked before the first write, so a bad key or value changes nothing in the
  // store.
  for (const auto& [key, value] : secrets) {
    if (auto st = CheckMcpKey(key); !st) return st;
    if (value.empty() || value.size() > kMaxValueBytes) return Err(kBadMcpValue);
  }
  auto old_index = ReadIndex(kMcpFamily, *owner);
  if (!old_index) return old_index.take_error();
  std::vector<std::string> new_keys;
  for (const auto& entry : secrets) new_keys.push_back(entry.first);
  // With A and B stored and B and C given, the index becomes A, B, C; B and C are written, A is
  // deleted, and the index ends as B, C. At each step the index covers the values present. An
  // empty map removes the values and the index.
  std::vector<std::string> union_keys = *old_index;
  union_keys.insert(union_keys.end(), new_keys.begin(), new_keys.end());
  if (auto st = WriteIndex(kMcpFamily, *owner, union_keys); !st) return st;
  for (const auto& [key, value] : secrets) {
    if (auto st = Set(kMcpFamily, Account(*owner, key), value); !st) return st;
  }
  for (const auto& key : *old_index) {
    if (secrets.count(key)) continue;
    if (auto st = Delete(kMcpFamily, Account(*owner, key)); !st) return st;
  }
  return WriteIndex(kMcpFamily, *owner, new_keys);
}

Status SecretStore::ClearMcpServerSecrets(std::string_view server_id) {
  FaultLock::Guard guard(mcp_lock_);
  if (!guard.usable()) return Err(kAccessFailed);
  auto owner = CheckMcpOwner(server_id);
  if (!owner) return owner.take_error();
  return DeleteOwner(kMcpFamily, *owner);
}

void SecretStore::TEST_PoisonApiSiteLock() {
  try {
    FaultLock::Guard guard(api_lock_);
    // Thrown while the guard is alive, so the guard is destroyed by stack unwinding; the catch
    // keeps the exception from the test.
    throw std::runtime_error("injected fault");
  } catch (const std::runtime_error&) {
  }
}

SecretStore& SystemSecretStore() {
  // Built on the first call, with initialisation that C++ makes thread-safe. The locks are
  // members, so callers exclude one another only by sharing this one object.
  static SecretStore store(SystemCredentialBackend());
  return store;
}

}  // namespace orva::sites
