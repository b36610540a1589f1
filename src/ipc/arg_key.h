// Typed argument declarations. A command's module declares each argument
// once (`constexpr auto kPath = ipc::keys::Text("path");`); its row lists
// the declaration and its handler reads the value through the same one
// (`ipc::Read(args, kPath)`), so the key is written once and the value comes
// back in the type of its kind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ipc/args.h"

namespace orva::ipc {

template <ArgKind K>
struct ArgKey {
  const char* key;
  RecordReader record = nullptr;
  // Rows list keys as plain declarations.
  constexpr operator ArgDecl() const { return {key, K, record}; }  // NOLINT(google-explicit-constructor)
};

namespace keys {

constexpr ArgKey<ArgKind::kText> Text(const char* k) { return {k}; }
constexpr ArgKey<ArgKind::kOptText> OptText(const char* k) { return {k}; }
constexpr ArgKey<ArgKind::kBool> Bool(const char* k) { return {k}; }
constexpr ArgKey<ArgKind::kOptBool> OptBool(const char* k) { return {k}; }
constexpr ArgKey<ArgKind::kCount> Count(const char* k) { return {k}; }
constexpr ArgKey<ArgKind::kOptCount> OptCount(const char* k) { return {k}; }
constexpr ArgKey<ArgKind::kOptSmallCount> OptSmallCount(const char* k) { return {k}; }
constexpr ArgKey<ArgKind::kNumber> Number(const char* k) { return {k}; }
constexpr ArgKey<ArgKind::kTextList> TextList(const char* k) { return {k}; }
constexpr ArgKey<ArgKind::kHeaderList> Headers(const char* k) { return {k}; }
constexpr ArgKey<ArgKind::kBytes> ByteList(const char* k) { return {k}; }
constexpr ArgKey<ArgKind::kOptBytes> OptByteList(const char* k) { return {k}; }
constexpr ArgKey<ArgKind::kTextMap> StringMap(const char* k) { return {k}; }
constexpr ArgKey<ArgKind::kJson> AnyJson(const char* k) { return {k}; }
constexpr ArgKey<ArgKind::kRecord> Record(const char* k, RecordReader r) { return {k, r}; }
constexpr ArgKey<ArgKind::kChannel> ChannelArg(const char* k) { return {k}; }

}  // namespace keys

// The value of a declared argument, in the type of its kind.
inline const std::string& Read(const Args& a, ArgKey<ArgKind::kText> k) { return a.text(k.key); }
inline std::optional<std::string> Read(const Args& a, ArgKey<ArgKind::kOptText> k) { return a.opt_text(k.key); }
inline bool Read(const Args& a, ArgKey<ArgKind::kBool> k) { return a.flag(k.key); }
inline std::optional<bool> Read(const Args& a, ArgKey<ArgKind::kOptBool> k) { return a.opt_flag(k.key); }
inline uint64_t Read(const Args& a, ArgKey<ArgKind::kCount> k) { return a.count(k.key); }
inline std::optional<uint64_t> Read(const Args& a, ArgKey<ArgKind::kOptCount> k) { return a.opt_count(k.key); }
inline std::optional<uint64_t> Read(const Args& a, ArgKey<ArgKind::kOptSmallCount> k) { return a.opt_count(k.key); }
inline double Read(const Args& a, ArgKey<ArgKind::kNumber> k) { return a.number(k.key); }
inline const std::vector<std::string>& Read(const Args& a, ArgKey<ArgKind::kTextList> k) { return a.texts(k.key); }
inline const HeaderList& Read(const Args& a, ArgKey<ArgKind::kHeaderList> k) { return a.headers(k.key); }
inline const Bytes& Read(const Args& a, ArgKey<ArgKind::kBytes> k) { return a.bytes(k.key); }
inline std::optional<Bytes> Read(const Args& a, ArgKey<ArgKind::kOptBytes> k) { return a.opt_bytes(k.key); }
inline const TextMap& Read(const Args& a, ArgKey<ArgKind::kTextMap> k) { return a.text_map(k.key); }
inline const Json& Read(const Args& a, ArgKey<ArgKind::kJson> k) { return a.json(k.key); }
inline const Json& Read(const Args& a, ArgKey<ArgKind::kRecord> k) { return a.json(k.key); }
inline const Channel& Read(const Args& a, ArgKey<ArgKind::kChannel> k) { return a.channel(k.key); }

}  // namespace orva::ipc
