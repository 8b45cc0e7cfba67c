#include "Corvel/PyValue.hpp"

#include "Corvel/Show.hpp"

namespace corvel {

namespace {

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

}  // namespace

std::string pyBool(bool b) { return b ? "True" : "False"; }

std::string pyInteger(__int128 n) { return showInt128(n); }

std::string pyDouble(double d) { return showDouble(d); }

std::string pyChar(char32_t c) {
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

std::string PyValue<JSValue>::showValue(const JSValue& v) {
  if (v.isObject()) return showValueJSObject(v.asObject());
  return show(v);
}

}  // namespace corvel
