// UTF-8 text: strict validation, repair, code-point counting and the
// Unicode White_Space trim. Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orva::base {

// Length of the valid sequence that starts at s[i], or 0 when none does.
// Strict: no overlong forms, no surrogates, nothing above U+10FFFF.
size_t Utf8SequenceAt(std::string_view s, size_t i);

// Length of the maximal prefix of a valid sequence at s[i] (at least 1):
// the bytes that one U+FFFD replaces.
size_t Utf8MaximalSubpartAt(std::string_view s, size_t i);

// The code point of the valid sequence at s[i], advancing `i` past it; an
// invalid byte yields U+FFFD and advances by its maximal subpart.
char32_t DecodeUtf8At(std::string_view s, size_t& i);

// Appends `cp` (a scalar value) in UTF-8.
void AppendUtf8(std::string& out, char32_t cp);

// True when `bytes` is strict UTF-8.
bool IsValidUtf8(std::string_view bytes);

// Empty when `text` is valid UTF-8; otherwise a description naming the
// byte index where valid UTF-8 ends ("invalid utf-8 sequence from index N",
// or "incomplete utf-8 byte sequence from index N" for a cut-off end).
std::string Utf8Error(std::string_view text);

// `bytes` with each maximal invalid subsequence replaced by U+FFFD.
std::string SanitizeUtf8(std::string_view bytes);

// Number of code points of valid UTF-8 text.
size_t Utf8Count(std::string_view text);

// Byte offset reached after `chars` code points from `from_byte` of valid
// UTF-8 text (text.size() when the text is shorter); `*advanced` receives
// the count actually passed.
size_t Utf8Advance(std::string_view text, size_t from_byte, size_t chars, size_t* advanced);

// The Unicode White_Space property.
bool IsWhiteSpace(char32_t cp);

// `text` without Unicode White_Space at either end (a view into `text`).
std::string_view TrimWhiteSpace(std::string_view text);

}  // namespace orva::base
