// Parsing JSON that comes from outside the host (page requests, hostcall
// lines, MCP servers, files and services). Nesting is limited while the
// text is parsed, so that no later copy, comparison or print of the value
// can recurse deep enough to overflow the stack.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/json.h"

namespace orva {

// Containers nested deeper than this are refused.
inline constexpr std::size_t kMaxJsonDepth = 512;

// The detail of an argument error for a value nested too deep.
inline constexpr const char kTooDeepDetail[] = "nesting deeper than 512 levels";

enum class JsonFault { kNone, kInvalid, kTooDeep };

template <class J>
struct ParsedJson {
  J value;                   // discarded on a fault (a too deep one keeps what came before, for context)
  JsonFault fault = JsonFault::kNone;
  std::string keys[2];       // the member names open at levels 1 and 2 when nesting went too deep
  std::string error;         // the parser's text for a fault (kTooDeepDetail for a too deep one)
  bool ok() const { return fault == JsonFault::kNone; }
};

namespace json_detail {

// Forwards every event to the DOM builder `Inner` and stops the parse when
// a container would open deeper than the limit.
template <class J, class Inner>
class DepthLimitedSax {
 public:
  using string_t = typename J::string_t;
  using number_integer_t = typename J::number_integer_t;
  using number_unsigned_t = typename J::number_unsigned_t;
  using number_float_t = typename J::number_float_t;
  using binary_t = typename J::binary_t;

  DepthLimitedSax(Inner& inner, ParsedJson<J>& out) : inner_(inner), out_(out) {}

  bool null() { return inner_.null(); }
  bool boolean(bool v) { return inner_.boolean(v); }
  bool number_integer(number_integer_t v) { return inner_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) { return inner_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) { return inner_.number_float(v, s); }
  bool string(string_t& v) { return inner_.string(v); }
  bool binary(binary_t& v) { return inner_.binary(v); }
  bool start_object(std::size_t n) { return Open() && inner_.start_object(n); }
  bool end_object() {
    --depth_;
    return inner_.end_object();
  }
  bool start_array(std::size_t n) { return Open() && inner_.start_array(n); }
  bool end_array() {
    --depth_;
    return inner_.end_array();
  }
  bool key(string_t& k) {
    if (depth_ >= 1 && depth_ <= 2) out_.keys[depth_ - 1] = k;
    return inner_.key(k);
  }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& ex) {
    if (out_.fault == JsonFault::kNone) {
      out_.fault = JsonFault::kInvalid;
      out_.error = ex.what();
    }
    return inner_.parse_error(position, token, ex);
  }

 private:
  bool Open() {
    if (++depth_ > kMaxJsonDepth) {
      out_.fault = JsonFault::kTooDeep;
      out_.error = kTooDeepDetail;
      return false;
    }
    // The names of deeper levels are not those of this container.
    if (depth_ <= 2) out_.keys[depth_ - 1].clear();
    return true;
  }

  Inner& inner_;
  ParsedJson<J>& out_;
  std::size_t depth_ = 0;
};

template <class J, class Inner>
ParsedJson<J> Run(std::string_view text, ParsedJson<J>& out, Inner& inner) {
  DepthLimitedSax<J, Inner> sax(inner, out);
  bool parsed = J::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
  if (!parsed && out.fault == JsonFault::kNone) {
    out.fault = JsonFault::kInvalid;
    out.error = "invalid JSON";
  }
  if (out.fault == JsonFault::kInvalid) out.value = J(J::value_t::discarded);
  return std::move(out);
}

}  // namespace json_detail

// Parses `text` (one JSON value, nothing after it but white space).
template <class J = Json>
ParsedJson<J> ParseOutsideJson(std::string_view text) {
  ParsedJson<J> out;
  nlohmann::detail::json_sax_dom_parser<J> dom(out.value, false);
  return json_detail::Run(text, out, dom);
}

// The same with nlohmann's parser callback (duplicate-key checks and the
// like). An exception thrown by the callback leaves the parse as it does
// with nlohmann's own parse.
template <class J = Json>
ParsedJson<J> ParseOutsideJson(std::string_view text, typename J::parser_callback_t callback) {
  ParsedJson<J> out;
  nlohmann::detail::json_sax_dom_callback_parser<J> dom(out.value, std::move(callback), false);
  return json_detail::Run(text, out, dom);
}

// Parses and answers the value, or a discarded value on any fault: for
// readers that treat a bad text and a too deep one alike.
template <class J = Json>
J ParseOutsideJsonOrDiscarded(std::string_view text) {
  ParsedJson<J> parsed = ParseOutsideJson<J>(text);
  if (!parsed.ok()) return J(J::value_t::discarded);
  return std::move(parsed.value);
}

}  // namespace orva
