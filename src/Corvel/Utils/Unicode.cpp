/*
 * Converts between UTF-8 bytes and code points, and classifies or case-maps single code points.
 * Whole strings are decoded through decodeUtf8At, with the caller's pos as the only state carried
 * from one character to the next, and encoded through appendUtf8. ASCII is answered by plain
 * comparisons; beyond it, isUnicodeAlnum relies on PCRE2 and simpleToLower on the C library's
 * tables, each set up once on first use.
 */
#include "Corvel/Utils/Unicode.hpp"

// Must precede the include: pcre2.h uses it to map its unsuffixed names to the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <locale.h>
#include <wctype.h>

#include <memory>

namespace corvel {

// Precondition: pos < s.size(), since the first byte is read unchecked.
char32_t decodeUtf8At(std::string_view s, std::size_t& pos) {
  constexpr char32_t kReplacement = 0xFFFD;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int extra;
  char32_t cp;
  char32_t minimum;
  if ((b0 & 0xE0) == 0xC0) {
    extra = 1, cp = b0 & 0x1F, minimum = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2, cp = b0 & 0x0F, minimum = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3, cp = b0 & 0x07, minimum = 0x10000;
  } else {
    ++pos;
    return kReplacement;
  }
  // The last byte needed is at pos + extra, so equality already means a truncated sequence.
  if (pos + extra >= s.size()) {
    ++pos;
    return kReplacement;
  }
  for (int i = 1; i <= extra; ++i) {
    unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return kReplacement;
    }
    // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  // Rejects overlong forms, such as C0 80 for U+0000, as well as surrogates and values past the
  // Unicode range.
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return kReplacement;
  }
  pos += extra + 1;
  return cp;
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::u32string toCodePoints(std::string_view utf8) {
  std::u32string out;
  // Each code point consumes at least one byte, so this is an upper bound and the loop never
  // reallocates.
  out.reserve(utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size()) out.push_back(decodeUtf8At(utf8, pos));
  return out;
}

std::string fromCodePoints(std::u32string_view cps) {
  std::string out;
  out.reserve(cps.size());
  for (char32_t c : cps) appendUtf8(out, c);
  return out;
}

std::size_t utf8Length(std::string_view utf8) {
  std::size_t n = 0;
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    decodeUtf8At(utf8, pos);
    ++n;
  }
  return n;
}

bool isUnicodeSpace(char32_t c) {
  if (c == 0x20 || (c >= 0x09 && c <= 0x0D) || c == 0xA0) return true;
  if (c <= 0x377) return false;
  // The space separators (general category Zs) above U+0377.
  return c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool isUnicodeAlnum(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  // The regular-expression library carries the Unicode category tables.
  struct Pattern {
    pcre2_code* code = nullptr;
    Pattern() {
      int err = 0;
      PCRE2_SIZE offset = 0;
      const char* re = "^[\\p{L}\\p{N}]$";
      code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(re), PCRE2_ZERO_TERMINATED, PCRE2_UTF | PCRE2_UCP, &err,
                           &offset, nullptr);
    }
    ~Pattern() { pcre2_code_free(code); }
  };
  // Compiled on the first non-ASCII call, with thread-safe initialisation, and shared afterwards;
  // match data is created per call because matching writes to it.
  static const Pattern pattern;
  if (!pattern.code) return false;
  std::string encoded;
  appendUtf8(encoded, c);
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> match(
      pcre2_match_data_create_from_pattern(pattern.code, nullptr), &pcre2_match_data_free);
  if (!match) return false;
  int rc = pcre2_match(pattern.code, reinterpret_cast<PCRE2_SPTR>(encoded.data()), encoded.size(), 0, 0,
                       match.get(), nullptr);
  // Negative covers both no match and errors, such as a surrogate that PCRE2 rejects as invalid
  // UTF-8, so those count as not alphanumeric.
  return rc >= 0;
}

char32_t simpleToUpper(char32_t c) {
  if (c >= 'a' && c <= 'z') return c - ('a' - 'A');
  if (c == 0x0131) return 'I';  // dotless i
  if (c == 0x017F) return 'S';  // long s
  // Latin-1 case pairs sit 0x20 apart, as U+00E9 and U+00C9 do; U+00F7 is the division sign and
  // has no case.
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 0x20;
  if (c == 0xFF) return 0x178;
  return c;
}

char32_t simpleToLower(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
  // The C library's UTF-8 character tables, without touching the process locale.
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  // Without that locale, non-ASCII characters come back unchanged.
  if (utf8 == static_cast<locale_t>(0)) return c;
  return static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), utf8));
}

std::string escapeControls(std::string_view s) {
  static const char* const kHex = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    // Unsigned, so that UTF-8 bytes from 0x80 up pass through instead of comparing as negative
    // where char is signed.
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c != 0x7f) {
      out.push_back(ch);
      continue;
    }
    out += "\\u00";
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

}  // namespace corvel
