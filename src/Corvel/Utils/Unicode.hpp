// UTF-8 text as a sequence of code points: a character is a code point, never a byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvel {

// Decodes the code point at pos and advances pos past it; a malformed byte decodes as U+FFFD
// and is skipped alone, so decoding always makes progress.
char32_t decodeUtf8At(std::string_view s, std::size_t& pos);
void appendUtf8(std::string& out, char32_t c);

std::u32string toCodePoints(std::string_view utf8);
std::string fromCodePoints(std::u32string_view cps);

// Number of characters (code points) of UTF-8 text.
std::size_t utf8Length(std::string_view utf8);

// The system's white space: U+0020, U+0009..U+000D, U+00A0 and the space separators above U+0377.
bool isUnicodeSpace(char32_t c);

// Letters and numbers of any script (Unicode general categories L and N).
bool isUnicodeAlnum(char32_t c);

// Simple upper-case mapping, enough for comparing against ASCII names.
char32_t simpleToUpper(char32_t c);

// Simple (one-to-one) lower-case mapping of any code point.
char32_t simpleToLower(char32_t c);

// Outside text as a message echoes it: control characters (below U+0020, and U+007F) written as
// \u00XX escapes, so that the text cannot break a log line or steer a terminal.
std::string escapeControls(std::string_view s);

}  // namespace corvel
