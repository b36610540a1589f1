// What the host gives commands: the application handle (data folders and
// event sending) and the per-call channels of the calling page.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/json.h"

namespace orva::ipc {

// Delivers broadcast events and channel messages to the page (the window's
// bridge, or hostcall's output). Implementations are thread-safe.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void Emit(const std::string& event, const std::string& payload_json) = 0;
  virtual void SendChannel(uint64_t channel_id, const std::string& message_json) = 0;
};

// The running application as commands see it.
struct AppHandle {
  // Folder of the running executable: the root of the portable data layout.
  // Empty when it cannot be found.
  std::optional<std::filesystem::path> exe_dir;
  // Folder that holds `resources/` (the executable's folder in a build).
  std::filesystem::path resource_dir;
  // The per-user application data folder (fallback for UserData).
  std::filesystem::path app_data_dir;
  // Broadcast events ("cli-log", "cli-done"); never null.
  std::shared_ptr<EventSink> events;

  // Sends a broadcast event; a payload that cannot be written is dropped.
  void Emit(const std::string& event, const Json& payload) const;
};

// A per-call channel the page passed as an argument. On the wire it is the
// text "__CHANNEL__:<id>", resolved against the calling page's sink.
class Channel {
 public:
  Channel() = default;
  Channel(uint64_t id, std::shared_ptr<EventSink> sink) : id_(id), sink_(std::move(sink)) {}

  uint64_t id() const { return id_; }
  // Sends one message; a message that cannot be written is dropped.
  void Send(const Json& message) const;
  // Sends a message that is already compact JSON text (large bodies skip a
  // second pass through the writer).
  void SendText(const std::string& message_json) const {
    if (sink_) sink_->SendChannel(id_, message_json);
  }

 private:
  uint64_t id_ = 0;
  std::shared_ptr<EventSink> sink_;
};

inline constexpr const char kChannelPrefix[] = "__CHANNEL__:";

// An EventSink that drops everything (tests, commands run without a page).
class NullEventSink : public EventSink {
 public:
  void Emit(const std::string&, const std::string&) override {}
  void SendChannel(uint64_t, const std::string&) override {}
};

}  // namespace orva::ipc
