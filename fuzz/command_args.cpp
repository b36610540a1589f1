// The argument readers of every command in the real command table, fed a
// page request body as the bridge reads it. The first byte picks the
// command; the rest is the JSON body. Only the readers run: no handler is
// called, so nothing starts programs, touches files or the network.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <stdexcept>
#include <vector>

#include "fuzz_support.h"
#include "ipc/args.h"
#include "app/command_table.h"
#include "base/json_parse.h"

using namespace orva::ipc;

namespace {

// Reads the value of `decl` back with the accessor its kind's handlers
// use; a value stored with another type throws std::logic_error.
void ReadBack(const Args& args, const ArgDecl& decl) {
  const char* k = decl.key;
  switch (decl.kind) {
    case ArgKind::kText: args.text(k); break;
    case ArgKind::kOptText: args.opt_text(k); break;
    case ArgKind::kBool: args.flag(k); break;
    case ArgKind::kOptBool: args.opt_flag(k); break;
    case ArgKind::kCount: args.count(k); break;
    case ArgKind::kOptCount:
    case ArgKind::kOptSmallCount: args.opt_count(k); break;
    case ArgKind::kNumber: args.number(k); break;
    case ArgKind::kTextList: args.texts(k); break;
    case ArgKind::kHeaderList: args.headers(k); break;
    case ArgKind::kBytes: args.bytes(k); break;
    case ArgKind::kOptBytes: args.opt_bytes(k); break;
    case ArgKind::kTextMap: args.text_map(k); break;
    case ArgKind::kJson:
    case ArgKind::kRecord: args.json(k); break;
    case ArgKind::kChannel: args.channel(k); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto& table = orva::app::CommandTable();
  static const auto sink = std::make_shared<NullEventSink>();
  if (size == 0 || table.empty()) return 0;
  const CommandRow& row = table[data[0] % table.size()];
  std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);

  Payload payload;
  if (!body.empty()) {
    auto parsed = orva::ParseOutsideJson(body);
    if (!parsed.ok()) return 0;
    if (!parsed.value.is_null()) payload.object = std::move(parsed.value);
  }
  auto args = ReadArgs(row.name, row.args, payload, sink);
  if (!args.ok()) {
    if (args.error().empty()) orva::fuzz::Fail("argument error without text", row.name);
    return 0;
  }
  for (const ArgDecl& decl : row.args) {
    try {
      ReadBack(*args, decl);
    } catch (const std::logic_error& e) {
      orva::fuzz::Fail("argument read with the wrong type", std::string(row.name) + ": " + e.what());
    }
  }
  return 0;
}
