// Argument kinds of the command table and the readers that turn a request's
// JSON object into typed values, with the exact argument-error texts.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ipc/host.h"
#include "base/json.h"
#include "base/result.h"

namespace orva::ipc {

using Bytes = std::vector<uint8_t>;
using HeaderList = std::vector<std::pair<std::string, std::string>>;
using TextMap = std::map<std::string, std::string>;

enum class ArgKind {
  kText,
  kOptText,
  kBool,
  kOptBool,
  kCount,          // u64
  kOptCount,       // u64
  kOptSmallCount,  // u32
  kNumber,         // f64
  kTextList,
  kHeaderList,
  kBytes,
  kOptBytes,
  kTextMap,
  kJson,
  kRecord,
  kChannel,
};

// Reads a record argument: the normalised record as JSON, or the reader's
// description of what is wrong.
using RecordReader = Result<Json> (*)(const Json& value);

struct ArgDecl {
  const char* key;
  ArgKind kind;
  RecordReader record = nullptr;
};

// Rows declare their arguments through the typed keys of ipc/arg_key.h.

// The typed values of one request, looked up by key. Asking for a key the
// command does not declare, or with the wrong accessor, is a programming
// fault and throws std::logic_error.
class Args {
 public:
  using Value = std::variant<std::monostate, std::string, bool, uint64_t, double,
                             std::vector<std::string>, HeaderList, Bytes, TextMap, Json, Channel>;

  void Set(const char* key, Value v) { values_.emplace_back(key, std::move(v)); }

  const std::string& text(const char* key) const { return Get<std::string>(key); }
  std::optional<std::string> opt_text(const char* key) const { return Opt<std::string>(key); }
  bool flag(const char* key) const { return Get<bool>(key); }
  std::optional<bool> opt_flag(const char* key) const { return Opt<bool>(key); }
  uint64_t count(const char* key) const { return Get<uint64_t>(key); }
  std::optional<uint64_t> opt_count(const char* key) const { return Opt<uint64_t>(key); }
  double number(const char* key) const { return Get<double>(key); }
  const std::vector<std::string>& texts(const char* key) const {
    return Get<std::vector<std::string>>(key);
  }
  const HeaderList& headers(const char* key) const { return Get<HeaderList>(key); }
  const Bytes& bytes(const char* key) const { return Get<Bytes>(key); }
  std::optional<Bytes> opt_bytes(const char* key) const { return Opt<Bytes>(key); }
  const TextMap& text_map(const char* key) const { return Get<TextMap>(key); }
  const Json& json(const char* key) const { return Get<Json>(key); }
  const Channel& channel(const char* key) const { return Get<Channel>(key); }

 private:
  const Value& Find(const char* key) const;
  template <class T>
  const T& Get(const char* key) const;
  template <class T>
  std::optional<T> Opt(const char* key) const;

  std::vector<std::pair<std::string, Value>> values_;
};

// The arguments of a request: one JSON object (a missing object reads as
// empty), or a raw bytes payload.
struct Payload {
  Json object = Json::object();
  bool is_bytes = false;
  Bytes bytes;
};

template <class T>
const T& Args::Get(const char* key) const {
  const Value& v = Find(key);
  if (const T* p = std::get_if<T>(&v)) return *p;
  throw std::logic_error(std::string("argument read with the wrong kind: ") + key);
}

template <class T>
std::optional<T> Args::Opt(const char* key) const {
  const Value& v = Find(key);
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  if (const T* p = std::get_if<T>(&v)) return *p;
  throw std::logic_error(std::string("argument read with the wrong kind: ") + key);
}

// Reads every argument of `command` in declared order and stops at the first
// failure, whose text is the full argument error ("invalid args `key` for
// command `name`: detail"). `sink` resolves channel arguments.
Result<Args> ReadArgs(const char* command, const std::vector<ArgDecl>& decls,
                      const Payload& payload, const std::shared_ptr<EventSink>& sink);

// The argument-error text for one key.
std::string ArgError(const std::string& command, const std::string& key, const std::string& detail);

// The JSON reader's description of a value of the wrong type, for example
// "invalid type: integer `5`, expected a string".
std::string InvalidType(const Json& found, const std::string& expected);

}  // namespace orva::ipc
