#include "Corvel/JSON.hpp"

#include <cmath>

namespace corvel {

std::string showKeyList(const std::vector<std::string>& keys) {
  std::string out = "[";
  bool first = true;
  for (const auto& k : keys) {
    if (!first) out.push_back(',');
    first = false;
    appendQuoted(out, k);
  }
  out.push_back(']');
  return out;
}

UsedKeys UsedKeys::combine(const UsedKeys& other) const {
  if (all_ || other.all_) return all();
  UsedKeys u = *this;
  u.keys_.insert(other.keys_.begin(), other.keys_.end());
  return u;
}

UsedKeys combineUsedKeys(const std::vector<UsedKeys>& parts) {
  UsedKeys acc;
  for (const auto& p : parts) acc = acc.combine(p);
  return acc;
}

std::optional<std::string> superfluousKeysError(const JSObject& pairs, const UsedKeys& used) {
  if (used.isAll()) return std::nullopt;
  std::set<std::string> extra;
  for (const auto& p : pairs)
    if (!used.keys().count(p.first)) extra.insert(p.first);
  if (extra.empty()) return std::nullopt;
  return "Superfluous dictionary keys: " + showKeyList({extra.begin(), extra.end()}) + ", but only " +
         showKeyList({used.keys().begin(), used.keys().end()}) + " allowed.";
}

std::string HasStringRepr<ByteString>::toStringRepr(const ByteString& b) {
  // Valid UTF-8 sequences stay; every byte that does not start one becomes U+FFFD.
  const std::string& s = b.bytes;
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  auto cont = [&](size_t k) { return k < s.size() && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80; };
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      len = 1;
      cp = c;
    } else if (c >= 0xC2 && c <= 0xDF && cont(i + 1)) {
      len = 2;
      cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
    } else if ((c & 0xF0) == 0xE0 && cont(i + 1) && cont(i + 2)) {
      len = 3;
      cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
      if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) len = 0;
    } else if (c >= 0xF0 && c <= 0xF4 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
      len = 4;
      cp = ((c & 0x07u) << 18) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 12) |
           ((static_cast<unsigned char>(s[i + 2]) & 0x3Fu) << 6) | (static_cast<unsigned char>(s[i + 3]) & 0x3Fu);
      if (cp < 0x10000 || cp > 0x10FFFF) len = 0;
    }
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s, i, len);
      i += len;
    }
  }
  return out;
}

JSValue addField(const std::pair<std::string, JSValue>& field, const JSValue& v) {
  if (!v.isObject()) return v;
  JSObject out;
  out.reserve(v.asObject().size() + 1);
  out.push_back(field);
  for (const auto& p : v.asObject())
    if (p.first != field.first) out.push_back(p);
  return JSValue::object(std::move(out));
}

Result<std::string> readEitherString(const JSValue& v) {
  if (!v.isString()) return Bad("Wrong JSON type");
  return Ok(v.asString());
}

Result<JSObject> asJSObject(const JSValue& v) {
  if (!v.isObject()) return Bad("not an object");
  return Ok(v.asObject());
}

Result<std::vector<JSObject>> asObjectList(const std::vector<JSValue>& vs) {
  std::vector<JSObject> out;
  out.reserve(vs.size());
  for (const auto& v : vs) {
    if (!v.isObject()) return Bad("not an object");
    out.push_back(v.asObject());
  }
  return Ok(std::move(out));
}

Result<JSArray> toArray(const JSValue& v) {
  if (!v.isArray()) return Bad("Invalid input, expected array but got " + displayJSON(v));
  return Ok(v.asArray());
}

JSValue optFieldsToObj(const std::vector<OptionalJSField>& fields) {
  JSObject o;
  for (const auto& f : fields)
    if (f) o.push_back(*f);
  return JSValue::object(std::move(o));
}

std::string buildNoKeyError(const JSObject& o, std::string_view key) {
  std::vector<std::string> keys;
  keys.reserve(o.size());
  for (const auto& p : o) keys.push_back(p.first);
  return "key '" + std::string(key) + "' not found, object contains only " + showKeyList(keys);
}

Result<std::vector<JSObject>> loadJSArray(std::string_view desc, std::string_view text) {
  auto fail = [&](const std::string& m) { return Bad(std::string(desc) + ": " + m); };
  // Strict reading: the document starts at the first character with an array or an object.
  if (text.empty() || (text[0] != '[' && text[0] != '{'))
    return fail("Invalid JSON: the document must begin with an array or an object");
  auto v = parseJSON(text);
  if (v.isBad()) return fail(v.error());
  if (!v.value().isArray()) return fail("Unable to read list");
  auto objs = asObjectList(v.value().asArray());
  if (objs.isBad()) return fail(objs.error());
  return objs;
}

JSValue JSONTraits<TimeAsDoubleJSON>::show(const TimeAsDoubleJSON& t) {
  const ClockTime& c = t.unTimeAsDoubleJSON;
  return JSValue::dbl(static_cast<double>(c.seconds) + static_cast<double>(c.picoseconds) / 1e12);
}

Result<TimeAsDoubleJSON> JSONTraits<TimeAsDoubleJSON>::read(const JSValue& v) {
  static const char* const kFail = "Unable to read Double";
  if (!v.isNumber()) return Bad(kFail);
  const double t = v.asNumber().toDouble();
  const double product = t * 1e12;
  // Seconds must fit 64 bits; the picosecond count then fits comfortably in 128.
  if (!std::isfinite(product) || std::fabs(product) >= 9.2e30) return Bad(kFail);
  const double rounded = std::nearbyint(product);  // halfway cases to even
  const __int128 n = static_cast<__int128>(rounded);
  const __int128 perSecond = 1000000000000;
  __int128 secs = n / perSecond;
  __int128 pico = n % perSecond;
  if (pico < 0) {
    pico += perSecond;
    secs -= 1;
  }
  return Ok(TimeAsDoubleJSON{ClockTime{static_cast<int64_t>(secs), static_cast<int64_t>(pico)}});
}

Result<JSValue> nestedAccessByKey(const std::vector<std::string>& keys, const JSValue& v) {
  const JSValue* cur = &v;
  for (const auto& k : keys) {
    if (!cur->isObject()) return Bad("Cannot access non-object with key '" + k + "'");
    const JSValue* next = cur->lookup(k);
    if (!next) return Bad("valFromObj: Could not find key: " + showQuoted(k));
    cur = next;
  }
  return Ok(*cur);
}

Result<JSValue> nestedAccessByKeyDotted(std::string_view path, const JSValue& v) {
  std::vector<std::string> keys;
  size_t start = 0;
  while (true) {
    size_t dot = path.find('.', start);
    if (dot == std::string_view::npos) {
      keys.emplace_back(path.substr(start));
      break;
    }
    keys.emplace_back(path.substr(start, dot - start));
    start = dot + 1;
  }
  return nestedAccessByKey(keys, v);
}

}  // namespace corvel
