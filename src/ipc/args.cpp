/*
 * Turns a request payload into the typed Args a handler reads. ReadArgs walks the declarations,
 * looks each key up in the JSON object and passes the member to Convert, which picks the reader
 * for its kind. The readers return only a short detail on failure, and ReadArgs wraps it with
 * command and key through ArgError. An optional argument that is absent or null is stored as
 * std::monostate, so a later lookup tells "not given" from "not declared".
 */
#include "ipc/args.h"

#include <charconv>
#include <stdexcept>

namespace orva::ipc {
namespace {

std::string Describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case Json::value_t::string:
      // The replace handler puts U+FFFD in place of invalid UTF-8. With the default strict handler
      // dump would throw while the error text is being built.
      return "string " + v.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// For a value of the right JSON type but out of range, where InvalidType is for the wrong type.
// 300 read as a byte gives "invalid value: integer `300`, expected u8".
std::string InvalidValue(const Json& found, const std::string& expected) {
  return "invalid value: " + Describe(found) + ", expected " + expected;
}

// Reads an unsigned integer no larger than `max`, as the JSON reader does.
Result<uint64_t> ReadUnsigned(const Json& v, uint64_t max, const char* expected) {
  // Must come before the signed test: is_number_integer is also true for unsigned values, and one
  // above INT64_MAX would turn negative when read as int64_t.
  if (v.is_number_unsigned()) {
    uint64_t n = v.get<uint64_t>();
    if (n > max) return Err(InvalidValue(v, expected));
    return n;
  }
  if (v.is_number_integer()) {
    // Values built in C++ may hold non-negative numbers as signed integers.
    int64_t n = v.get<int64_t>();
    // The sign test goes first, because -1 cast to uint64_t would become the largest value and
    // could pass a limit of UINT64_MAX.
    if (n < 0 || static_cast<uint64_t>(n) > max) return Err(InvalidValue(v, expected));
    return static_cast<uint64_t>(n);
  }
  return Err(InvalidType(v, expected));
}

Result<std::string> ReadString(const Json& v) {
  if (!v.is_string()) return Err(InvalidType(v, "a string"));
  return v.get<std::string>();
}

Result<std::vector<std::string>> ReadTextList(const Json& v) {
  if (!v.is_array()) return Err(InvalidType(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    if (!e.is_string()) return Err(InvalidType(e, "a string"));
    out.push_back(e.get<std::string>());
  }
  return out;
}

Result<HeaderList> ReadHeaderList(const Json& v) {
  if (!v.is_array()) return Err(InvalidType(v, "a sequence"));
  HeaderList out;
  out.reserve(v.size());
  for (const auto& e : v) {
    if (!e.is_array()) return Err(InvalidType(e, "a tuple of size 2"));
    // Exactly two elements are needed before e[0] and e[1] are read. Order and repeated names
    // survive, since the result is a list of pairs and not a map.
    if (e.size() != 2) {
      return Err("invalid length " + std::to_string(e.size()) + ", expected a tuple of size 2");
    }
    if (!e[0].is_string()) return Err(InvalidType(e[0], "a string"));
    if (!e[1].is_string()) return Err(InvalidType(e[1], "a string"));
    out.emplace_back(e[0].get<std::string>(), e[1].get<std::string>());
  }
  return out;
}

Result<Bytes> ReadBytes(const Json& v) {
  if (!v.is_array()) return Err(InvalidType(v, "a sequence"));
  Bytes out;
  out.reserve(v.size());
  for (const auto& e : v) {
    // One bad element refuses the whole list: [1, 256] fails on 256, and 1.0 fails as a floating
    // point value.
    auto b = ReadUnsigned(e, 255, "u8");
    if (!b.ok()) return b.take_error();
    out.push_back(static_cast<uint8_t>(*b));
  }
  return out;
}

Result<TextMap> ReadTextMap(const Json& v) {
  if (!v.is_object()) return Err(InvalidType(v, "a map"));
  TextMap out;
  for (const auto& [k, e] : v.items()) {
    if (!e.is_string()) return Err(InvalidType(e, "a string"));
    out[k] = e.get<std::string>();
  }
  return out;
}

Result<Channel> ReadChannel(const Json& v, const std::shared_ptr<EventSink>& sink) {
  std::string_view prefix = kChannelPrefix;
  if (v.is_string() && sink) {
    const std::string& s = v.get_ref<const std::string&>();
    // The size must exceed the prefix, so the bare prefix without an id is refused.
    if (s.size() > prefix.size() && s.compare(0, prefix.size(), prefix) == 0) {
      uint64_t id = 0;
      const char* first = s.data() + prefix.size();
      const char* last = s.data() + s.size();
      auto [ptr, ec] = std::from_chars(first, last, id);
      // The id must fill the rest of the string: after the prefix, "7" is accepted, while "7x"
      // leaves ptr short of last and a number beyond 64 bits sets ec.
      if (ec == std::errc() && ptr == last) return Channel(id, sink);
    }
  }
  return Err(InvalidType(v, "a channel of the calling page"));
}

template <class T>
Result<Args::Value> Widen(Result<T> r) {
  if (!r.ok()) return r.take_error();
  return Args::Value(std::move(r.value()));
}

// Converts one present, non-null-or-required member by the rule of its kind.
Result<Args::Value> Convert(const ArgDecl& decl, const Json& v,
                            const std::shared_ptr<EventSink>& sink) {
  switch (decl.kind) {
    case ArgKind::kText:
    case ArgKind::kOptText:
      return Widen(ReadString(v));
    case ArgKind::kBool:
    case ArgKind::kOptBool:
      if (!v.is_boolean()) return Err(InvalidType(v, "a boolean"));
      return Args::Value(v.get<bool>());
    case ArgKind::kCount:
    case ArgKind::kOptCount:
      return Widen(ReadUnsigned(v, UINT64_MAX, "u64"));
    case ArgKind::kOptSmallCount:
      return Widen(ReadUnsigned(v, UINT32_MAX, "u32"));
    case ArgKind::kNumber:
      // Any JSON number will do, so an integer 3 is read as 3.0.
      if (!v.is_number()) return Err(InvalidType(v, "f64"));
      return Args::Value(v.get<double>());
    case ArgKind::kTextList:
      return Widen(ReadTextList(v));
    case ArgKind::kHeaderList:
      return Widen(ReadHeaderList(v));
    case ArgKind::kBytes:
    case ArgKind::kOptBytes:
      return Widen(ReadBytes(v));
    case ArgKind::kTextMap:
      return Widen(ReadTextMap(v));
    case ArgKind::kJson:
      // Takes every JSON value, null included, and stores a copy, so Args does not refer to the
      // payload.
      return Args::Value(Json(v));
    case ArgKind::kRecord:
      return Widen(decl.record(v));
    case ArgKind::kChannel:
      return Widen(ReadChannel(v, sink));
  }
  return Err("unknown argument kind");
}

// A new optional kind has to be listed here as well as in Convert; otherwise its absent key is
// reported as missing.
bool IsOptional(ArgKind k) {
  return k == ArgKind::kOptText || k == ArgKind::kOptBool || k == ArgKind::kOptCount ||
         k == ArgKind::kOptSmallCount || k == ArgKind::kOptBytes;
}

}  // namespace

std::string InvalidType(const Json& found, const std::string& expected) {
  return "invalid type: " + Describe(found) + ", expected " + expected;
}

std::string ArgError(const std::string& command, const std::string& key, const std::string& detail) {
  return "invalid args `" + key + "` for command `" + command + "`: " + detail;
}

Result<Args> ReadArgs(const char* command, const std::vector<ArgDecl>& decls, const Payload& payload,
                      const std::shared_ptr<EventSink>& sink) {
  Args args;
  for (const ArgDecl& decl : decls) {
    // Checked inside the loop, so a command without arguments still accepts a bytes payload.
    if (payload.is_bytes) {
      return Err(ArgError(command, decl.key,
                          std::string("command ") + command + " expected a value for key " +
                              decl.key + " but the IPC call used a bytes payload"));
    }
    // Stays null if the key is absent or the payload is not an object; both then count as a
    // missing key.
    const Json* member = nullptr;
    if (payload.object.is_object()) {
      auto it = payload.object.find(decl.key);
      if (it != payload.object.end()) member = &*it;
    }
    bool optional = IsOptional(decl.kind);
    if (member == nullptr && !optional) {
      return Err(ArgError(command, decl.key,
                          std::string("command ") + command + " missing required key " + decl.key));
    }
    // A null for a required kind is not caught here. It goes on to Convert, where kText refuses it
    // and kJson keeps it.
    if (member == nullptr || (optional && member->is_null())) {
      args.Set(decl.key, std::monostate{});
      continue;
    }
    auto value = Convert(decl, *member, sink);
    if (!value.ok()) return Err(ArgError(command, decl.key, value.error()));
    args.Set(decl.key, std::move(value.value()));
  }
  return args;
}

// A linear search that returns the first entry with the key.
const Args::Value& Args::Find(const char* key) const {
  for (const auto& [k, v] : values_) {
    if (k == key) return v;
  }
  throw std::logic_error(std::string("argument not declared: ") + key);
}

}  // namespace orva::ipc
