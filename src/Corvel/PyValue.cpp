/*
 * Holds the non-template renderers, which mostly lean on showQuoted for escaping and add the
 * Python-style quotes, prefixes and braces around it.
 */
#include "Corvel/PyValue.hpp"

#include "Corvel/Show.hpp"
#include "Corvel/Utils/Unicode.hpp"

namespace corvel {

std::string pyBool(bool b) { return b ? "True" : "False"; }

std::string pyInteger(__int128 n) { return showInt128(n); }

std::string pyDouble(double d) { return showDouble(d); }

std::string pyChar(char32_t c) {
  // Both quote characters are settled before showQuoted, whose escapes suit double quotes: here
  // the single quote needs the backslash and the double quote does not.
  if (c == U'\'') return "'\\''";
  if (c == U'"') return "'\"'";
  std::string utf8;
  appendUtf8(utf8, c);
  std::string quoted = showQuoted(utf8);  // the same escapes, inside double quotes
  return "'" + quoted.substr(1, quoted.size() - 2) + "'";
}

std::string pyString(std::string_view utf8) { return showQuoted(utf8); }

std::string pyBytes(std::string_view bytes) {
  static const char* const kHex = "0123456789abcdef";
  std::string out = "b'";
  for (char ch : bytes) {
    // Without the unsigned cast a byte above 127 could be negative and index before kHex; 0xff
    // gives 15 and 15, hence "\xff".
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '\'') {
      out += "\\'";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c >= 32 && c <= 126) {
      out.push_back(ch);
    } else {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  out.push_back('\'');
  return out;
}

std::string PyValue<char32_t>::showValueList(const std::vector<char32_t>& cs) {
  std::string utf8;
  for (char32_t c : cs) appendUtf8(utf8, c);
  return showQuoted(utf8);
}

std::string showValueJSObject(const JSObject& o) {
  std::string out = "{";
  bool first = true;
  for (const auto& [k, v] : o) {
    if (!first) out += ", ";
    first = false;
    out += showQuoted(k);
    out.push_back(':');
    out += PyValue<JSValue>::showValue(v);
  }
  out.push_back('}');
  return out;
}

// Nested objects come back through here member by member, while an array goes to show whole.
std::string PyValue<JSValue>::showValue(const JSValue& v) {
  if (v.isObject()) return showValueJSObject(v.asObject());
  return show(v);
}

}  // namespace corvel
