/*
 * Turns JSON values into integers and texts, and bytes into JSON text and back, for the templates
 * that need no type of their own here. Reading a text from a list of characters and turning text
 * back into bytes both walk one UTF-8 decoder, which moves an index past each sequence it accepts.
 * The JSON readers fail with a fixed message, while the byte and large-number helpers return
 * nothing and leave the wording to their caller.
 */
#include "Corvel/JSON/Conv.hpp"

#include <charconv>
#include <limits>

namespace corvel {

namespace {

// Decodes one UTF-8 sequence at s[i]; the parser has already checked the encoding, so malformed
// input only needs to be refused, not diagnosed.
bool nextCodePoint(std::string_view s, size_t& i, uint32_t& cp) {
  // The caller keeps i below s.size(); this first byte is read without a test.
  unsigned char c = static_cast<unsigned char>(s[i]);
  int extra;
  if (c < 0x80) {
    cp = c;
    extra = 0;
  } else if ((c & 0xE0) == 0xC0) {
    cp = c & 0x1F;
    extra = 1;
  } else if ((c & 0xF0) == 0xE0) {
    cp = c & 0x0F;
    extra = 2;
  } else if ((c & 0xF8) == 0xF0) {
    cp = c & 0x07;
    extra = 3;
  } else {
    return false;
  }
  // Tested before the loop, so a sequence cut off by the end of the text is refused without
  // reading past it.
  if (i + static_cast<size_t>(extra) >= s.size()) return false;
  for (int k = 1; k <= extra; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
    if ((cc & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // i moves only on success and then stands on the next sequence.
  i += static_cast<size_t>(extra) + 1;
  return true;
}

}  // namespace

Result<int64_t> readJSONInt(const JSValue& v) {
  if (!v.isNumber()) return Bad("Unable to read Int");
  return v.asNumber().toInt64HalfEven();
}

Result<int64_t> readJSONInteger(const JSValue& v) {
  if (!v.isNumber()) return Bad("Unable to read Integer");
  return v.asNumber().toIntegerHalfEven(std::numeric_limits<int64_t>::min(),
                                        std::numeric_limits<int64_t>::max(), "Unable to read Integer");
}

Result<std::string> readJSONString(const JSValue& v) {
  if (v.isString()) return Ok(v.asString());
  if (!v.isArray()) return Bad("Unable to read String");
  // A text may also come as the list of its characters, each a one-character string.
  std::string out;
  for (const auto& e : v.asArray()) {
    if (!e.isString() || e.asString().empty()) return Bad("Unable to read Char");
    const std::string& s = e.asString();
    size_t i = 0;
    uint32_t cp = 0;
    // After one code point the index must be at the end, so "ab" is refused as a character.
    if (!nextCodePoint(s, i, cp) || i != s.size()) return Bad("Unable to read Char");
    out += s;
  }
  return Ok(std::move(out));
}

std::string bytesToJSONText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out.push_back(ch);
    } else {
      // Every byte from 0x80 up takes two: 0xE9 becomes C3 A9.
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::optional<std::string> jsonTextToBytes(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    uint32_t cp = 0;
    if (!nextCodePoint(utf8, i, cp) || cp > 0xFF) return std::nullopt;
    out.push_back(static_cast<char>(cp));
  }
  return out;
}

void ShowTraits<ByteString>::showsPrec(int, const ByteString& b, std::string& out) {
  appendQuoted(out, bytesToJSONText(b.bytes));
}

namespace json_detail {
std::optional<uint64_t> wholeAboveInt64(const JSNumber& n) {
  if (!n.isInteger() || n.isNegative()) return std::nullopt;
  const std::string digits = n.integerDigits();
  uint64_t value = 0;
  auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (err != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  // Values that fit int64 belong to the ordinary reader, whose range check has already judged
  // them.
  if (value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
  return value;
}
}  // namespace json_detail

}  // namespace corvel
