/*
 * Maps request ids to either a running request's cancel signal or a tombstone for a cancel that
 * came first. RegisterRequest adds a signal and hands out a RequestGuard, whose destructor calls
 * Release. Cancel sets the signal it finds or leaves a tombstone, which the next registration of
 * that id consumes. One mutex guards the map.
 */
#include "net/request_registry.h"

#include <cstdint>

namespace orva::net {
namespace {

bool IsWhiteSpace(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

}  // namespace

// Decodes UTF-8 by hand and stops at the first character that is not white space. Malformed or
// truncated input counts as not blank.
bool IsBlankText(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = text[i];
    uint32_t cp;
    size_t len;
    if (c < 0x80) cp = c, len = 1;
    else if ((c >> 5) == 6) cp = c & 0x1F, len = 2;
    else if ((c >> 4) == 14) cp = c & 0x0F, len = 3;
    else if ((c >> 3) == 30) cp = c & 0x07, len = 4;
    else return false;
    if (i + len > text.size()) return false;
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (text[i + k] & 0x3F);
    if (!IsWhiteSpace(cp)) return false;
    i += len;
  }
  return true;
}

RequestGuard::RequestGuard(RequestGuard&& other) noexcept
    : signal_(std::move(other.signal_)), id_(std::move(other.id_)), registry_(other.registry_) {
  // The emptied guard must not release the id. RegisterRequest moves its guard into the Result
  // while still holding mu_, so a release by the leftover temporary would also lock that mutex a
  // second time.
  other.registry_ = nullptr;
}

RequestGuard::~RequestGuard() {
  if (registry_) registry_->Release(id_);
}

RequestRegistry::RequestRegistry(Clock clock) : clock_(std::move(clock)) {}

RequestRegistry& RequestRegistry::Global() {
  static RequestRegistry* registry = new RequestRegistry();  // lives until exit
  return *registry;
}

// The caller must hold mu_. Running requests are never purged, however old.
void RequestRegistry::Purge(std::chrono::steady_clock::time_point now) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    const auto* t = std::get_if<Tombstone>(&it->second);
    // Whole seconds only: a tombstone aged 29.9 s survives.
    if (t && std::chrono::duration_cast<std::chrono::seconds>(now - t->made).count() >= 30) {
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

Result<RequestGuard> RequestRegistry::RegisterRequest(const std::string& id) {
  if (IsBlankText(id)) return Err(kBlankRequestId);
  auto signal = std::make_shared<CancelSignal>();
  std::lock_guard lock(mu_);
  // Purging before the lookup keeps an expired tombstone from cancelling a new request that reuses
  // its id.
  Purge(clock_());
  auto it = entries_.find(id);
  if (it == entries_.end()) {
    entries_.emplace(id, signal);
    return RequestGuard(std::move(signal), id, this);
  }
  if (std::holds_alternative<Tombstone>(it->second)) {
    entries_.erase(it);
    return Err(kRequestCancelled);
  }
  return Err(kDuplicateRequestId + id);
}

Status RequestRegistry::Cancel(const std::string& id) {
  if (IsBlankText(id)) return Err(kBlankRequestId);
  std::shared_ptr<CancelSignal> running;
  {
    std::lock_guard lock(mu_);
    auto now = clock_();
    Purge(now);
    auto it = entries_.find(id);
    if (it == entries_.end()) {
      // Only the first cancel makes a tombstone; repeating it does not renew the 30 seconds.
      entries_.emplace(id, Tombstone{now});
    } else if (auto* s = std::get_if<std::shared_ptr<CancelSignal>>(&it->second)) {
      running = *s;
    }
  }
  // Set and wake outside the registry lock: waking takes the signal's own.
  if (running) running->Cancel();
  return Ok();
}

void RequestRegistry::Release(const std::string& id) {
  std::lock_guard lock(mu_);
  // The entry found is the guard's own: while it is active, Cancel leaves it in place and
  // RegisterRequest refuses the same id.
  auto it = entries_.find(id);
  if (it != entries_.end()) entries_.erase(it);
}

size_t RequestRegistry::TEST_size() {
  std::lock_guard lock(mu_);
  return entries_.size();
}

bool RequestRegistry::TEST_has_tombstone(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(id);
  return it != entries_.end() && std::holds_alternative<Tombstone>(it->second);
}

}  // namespace orva::net
