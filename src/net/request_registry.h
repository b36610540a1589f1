// The process-wide registry of running gateway requests by the page's request
// id, so that a cancel by id reaches the request, and a cancel that comes
// before its request still stops it (a tombstone, kept about 30 seconds).
// Thread-safe; the lock is held only for map operations.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "base/result.h"
#include "net/cancel_signal.h"

namespace orva::net {

inline constexpr const char kRequestCancelled[] = "REQUEST_CANCELLED";
inline constexpr const char kDuplicateRequestId[] = "DUPLICATE_REQUEST_ID: ";
inline constexpr const char kBlankRequestId[] = "requestId 不能为空";

class RequestRegistry;

// Held by a registered request; while it lives the id's entry stays active.
// Ending it (destruction) removes the entry.
class RequestGuard {
 public:
  RequestGuard(std::shared_ptr<CancelSignal> signal, std::string id, RequestRegistry* registry)
      : signal_(std::move(signal)), id_(std::move(id)), registry_(registry) {}
  RequestGuard(RequestGuard&& other) noexcept;
  RequestGuard& operator=(RequestGuard&&) = delete;
  RequestGuard(const RequestGuard&) = delete;
  ~RequestGuard();

  CancelSignal& signal() const { return *signal_; }
  const std::shared_ptr<CancelSignal>& shared_signal() const { return signal_; }
  const std::string& id() const { return id_; }

 private:
  std::shared_ptr<CancelSignal> signal_;
  std::string id_;
  RequestRegistry* registry_;
};

class RequestRegistry {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // `clock` is the monotonic clock of tombstones (tests pass their own).
  explicit RequestRegistry(Clock clock = std::chrono::steady_clock::now);

  // The one registry of the process.
  static RequestRegistry& Global();

  // Registers `id` for a request about to start. Fails with "requestId 不能为空"
  // for a blank id, "DUPLICATE_REQUEST_ID: <id>" when it is running (which is
  // left undisturbed), "REQUEST_CANCELLED" when a cancel came first (the
  // tombstone is consumed).
  Result<RequestGuard> RegisterRequest(const std::string& id);

  // Cancels the request running under `id`, or leaves a tombstone for one
  // that has not registered yet. Never says whether anything was running.
  Status Cancel(const std::string& id);

  // Entries now in the map (tests).
  size_t TEST_size();
  bool TEST_has_tombstone(const std::string& id);

 private:
  friend class RequestGuard;
  struct Tombstone {
    std::chrono::steady_clock::time_point made;
  };
  using Entry = std::variant<std::shared_ptr<CancelSignal>, Tombstone>;

  void Purge(std::chrono::steady_clock::time_point now);
  void Release(const std::string& id);

  Clock clock_;
  std::mutex mu_;
  std::map<std::string, Entry> entries_;
};

// True when `text` is empty or only Unicode white space.
bool IsBlankText(const std::string& text);

}  // namespace orva::net
