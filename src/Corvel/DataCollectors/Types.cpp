#include "Corvel/DataCollectors/Types.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "Corvel/Constants.hpp"
#include "Corvel/JSON.hpp"
#include "Corvel/THH/Registry.hpp"
#include "Corvel/Utils/Time.hpp"
#include "Corvel/Utils/Unicode.hpp"

namespace corvel {

// ---- categories ------------------------------------------------------------------------------

namespace {

const std::array<std::string, enumCount<DCCategory>>& categoryNameTable() {
  static const auto table = [] {
    std::array<std::string, enumCount<DCCategory>> t;
    for (const auto& c : EnumTraits<DCCategory>::cases) {
      std::string name;
      for (char ch : c.name.substr(2)) name.push_back(ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch);
      t[static_cast<std::size_t>(enumFromEnum(c.value))] = std::move(name);
    }
    return t;
  }();
  return table;
}

std::size_t skipSpaces(std::string_view s, std::size_t pos) {
  while (pos < s.size()) {
    std::size_t next = pos;
    if (!isUnicodeSpace(decodeUtf8At(s, next))) break;
    pos = next;
  }
  return pos;
}

bool isIdentChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '\'';
}

// Opening parentheses (each possibly preceded by white space); how many there were.
std::size_t openParens(std::string_view s, std::size_t& pos) {
  std::size_t depth = 0;
  for (;;) {
    std::size_t p = skipSpaces(s, pos);
    if (p >= s.size() || s[p] != '(') return depth;
    pos = p + 1;
    ++depth;
  }
}

// As many closing parentheses as were opened, then any white space.
bool closeParens(std::string_view s, std::size_t& pos, std::size_t depth) {
  for (; depth > 0; --depth) {
    pos = skipSpaces(s, pos);
    if (pos >= s.size() || s[pos] != ')') return false;
    ++pos;
  }
  pos = skipSpaces(s, pos);
  return true;
}

// A case name as a whole word, after optional white space.
std::optional<DCCategory> categoryWordAt(std::string_view s, std::size_t& pos) {
  std::size_t p = skipSpaces(s, pos);
  for (const auto& c : EnumTraits<DCCategory>::cases) {
    if (s.substr(p, c.name.size()) != c.name) continue;
    std::size_t end = p + c.name.size();
    if (end < s.size() && isIdentChar(s[end])) continue;
    pos = end;
    return c.value;
  }
  return std::nullopt;
}

// Parentheses are counted rather than recursed into, so deep nesting cannot exhaust the stack.
std::optional<DCCategory> categoryAt(std::string_view s, std::size_t& pos) {
  std::size_t depth = openParens(s, pos);
  auto c = categoryWordAt(s, pos);
  if (!c || !closeParens(s, pos, depth)) return std::nullopt;
  return c;
}

std::optional<std::vector<DCCategory>> categoryListAt(std::string_view s, std::size_t& pos) {
  std::size_t depth = openParens(s, pos);
  std::size_t p = skipSpaces(s, pos);
  if (p >= s.size() || s[p] != '[') return std::nullopt;
  ++p;
  std::vector<DCCategory> out;
  std::size_t q = skipSpaces(s, p);
  if (q < s.size() && s[q] == ']') {
    p = q + 1;
  } else {
    for (;;) {
      auto c = categoryAt(s, p);
      if (!c) return std::nullopt;
      out.push_back(*c);
      if (p < s.size() && s[p] == ',') {
        ++p;
        continue;
      }
      if (p < s.size() && s[p] == ']') {
        ++p;
        break;
      }
      return std::nullopt;
    }
  }
  if (!closeParens(s, p, depth)) return std::nullopt;
  pos = p;
  return out;
}

}  // namespace

const std::string& getCategoryName(DCCategory c) {
  return categoryNameTable()[static_cast<std::size_t>(enumFromEnum(c))];
}

const std::map<std::string, DCCategory>& categoryNames() {
  static const auto names = [] {
    std::map<std::string, DCCategory> m;
    for (DCCategory c : enumAll<DCCategory>()) m.emplace(getCategoryName(c), c);
    return m;
  }();
  return names;
}

Result<DCCategory> JSONTraits<DCCategory>::read(const JSValue& v) {
  if (!v.isString()) return Bad("Invalid JSON value " + corvel::show(v) + " for type DCCategory");
  auto it = categoryNames().find(v.asString());
  if (it == categoryNames().end()) return Bad("Invalid category name " + v.asString() + " for type DCCategory");
  return Ok(it->second);
}

std::optional<Reading<DCCategory>> ReadTraits<DCCategory>::reads(std::string_view text) {
  std::size_t pos = 0;
  auto c = categoryAt(text, pos);
  if (!c) return std::nullopt;
  return Reading<DCCategory>{*c, text.substr(pos)};
}

std::optional<Reading<std::vector<DCCategory>>> ReadTraits<std::vector<DCCategory>>::reads(std::string_view text) {
  std::size_t pos = 0;
  auto cs = categoryListAt(text, pos);
  if (!cs) return std::nullopt;
  return Reading<std::vector<DCCategory>>{std::move(*cs), text.substr(pos)};
}

// ---- versions and kinds ----------------------------------------------------------------------

const std::string& DCVersion::text() const {
  if (!text_) throw ProgrammingError("DCVersion: the built-in version has no text");
  return *text_;
}

JSValue JSONTraits<DCVersion>::show(const DCVersion& v) {
  return JSValue::string(v.isBuiltin() ? builtinDataCollectorVersion : v.text());
}

Result<DCVersion> JSONTraits<DCVersion>::read(const JSValue& v) {
  if (!v.isString()) return Bad("Invalid JSON value " + corvel::show(v) + " for type DCVersion");
  if (v.asString() == builtinDataCollectorVersion) return Ok(DCVerBuiltin);
  return Ok(DCVersion(v.asString()));
}

void ShowTraits<DCVersion>::showsPrec(int prec, const DCVersion& v, std::string& out) {
  if (v.isBuiltin())
    out.append("DCVerBuiltin");
  else
    showCon(prec, out, "DCVersion", v.text());
}

Result<DCKind> JSONTraits<DCKind>::read(const JSValue& v) {
  auto invalid = [](const std::string& shown) { return Bad("Invalid JSON value " + shown + " for type DCKind"); };
  if (!v.isNumber()) return invalid(corvel::show(v));
  const JSNumber& n = v.asNumber();
  if (!n.isInteger()) return invalid(n.showFraction());
  if (n.isZero()) return Ok(DCKind::DCKPerf);
  if (n == JSNumber::fromInt(1)) return Ok(DCKind::DCKStatus);
  return invalid(n.integerDigits());
}

// ---- reports ---------------------------------------------------------------------------------

namespace {
// Stamps may outgrow 53 bits, so they are read exactly; beyond 64 bits they are refused.
Field<int64_t> dcReportTimestampField() {
  return customField<int64_t>(
      [](const JSObject&, const JSValue& v) -> Result<int64_t> {
        Result<int64_t> r = readJSONInteger(v);
        if (r.isBad()) return Bad("Can't parse value for 'timestamp': " + r.error());
        return r;
      },
      {}, {}, simpleField<int64_t>("timestamp"));
}
}  // namespace

CORVEL_DEFINE_RECORD(DCReport, dcReport, CORVEL_DC_REPORT_FIELDS)

DCReport buildReport(std::string name, DCVersion version, int64_t formatVersion,
                     std::optional<DCCategory> category, DCKind kind, JSValue data,
                     const std::function<ClockTime()>& clock) {
  // 64 bits of nanoseconds last until 2262; a clock beyond that gives the last stamp they hold.
  const __int128 ns = static_cast<__int128>(clockTimeToUSec(clock())) * 1000;
  const __int128 lo = std::numeric_limits<int64_t>::min(), hi = std::numeric_limits<int64_t>::max();
  const int64_t stamp = static_cast<int64_t>(std::clamp(ns, lo, hi));
  return DCReport{std::move(name), std::move(version), formatVersion, stamp, category, kind, std::move(data)};
}

DCReport buildReport(std::string name, DCVersion version, int64_t formatVersion,
                     std::optional<DCCategory> category, DCKind kind, JSValue data) {
  return buildReport(std::move(name), std::move(version), formatVersion, category, kind, std::move(data),
                     getClockTime);
}

// ---- statuses --------------------------------------------------------------------------------

JSValue JSONTraits<DCStatusCode>::show(DCStatusCode c) {
  switch (c) {
    case DCStatusCode::DCSCOk: return JSValue::integer(0);
    case DCStatusCode::DCSCTempBad: return JSValue::integer(1);
    case DCStatusCode::DCSCUnknown: return JSValue::integer(2);
    case DCStatusCode::DCSCBad: return JSValue::integer(4);
  }
  return JSValue::integer(4);
}

Result<DCStatusCode> JSONTraits<DCStatusCode>::read(const JSValue&) {
  return Bad("JSON read instance not implemented for type DCStatusCode");
}

void ShowTraits<DCStatusCode>::showsPrec(int, DCStatusCode c, std::string& out) {
  switch (c) {
    case DCStatusCode::DCSCOk: out.append("DCSCOk"); return;
    case DCStatusCode::DCSCTempBad: out.append("DCSCTempBad"); return;
    case DCStatusCode::DCSCUnknown: out.append("DCSCUnknown"); return;
    case DCStatusCode::DCSCBad: out.append("DCSCBad"); return;
  }
}

namespace {
// The code's refusal is passed on as it is, without the key.
Field<DCStatusCode> dcStatusCodeField() {
  return customField<DCStatusCode>([](const JSObject&, const JSValue& v) { return readJSON<DCStatusCode>(v); },
                                   {}, {}, simpleField<DCStatusCode>("code"));
}
}  // namespace

CORVEL_DEFINE_RECORD(DCStatus, dcStatus, CORVEL_DC_STATUS_FIELDS)

DCStatusSummary mergeStatuses(const std::pair<DCStatusCode, std::string>& next, DCStatusSummary acc) {
  acc.first = std::max(acc.first, next.first);
  if (!next.second.empty()) acc.second.push_back(next.second);
  return acc;
}

JSValue addStatus(const DCStatus& status, const JSValue& data) {
  std::pair<std::string, JSValue> field{"status", showJSON(status)};
  if (data.isObject()) return addField(field, data);
  return JSValue::object({std::move(field), {"data", data}});
}

}  // namespace corvel

CORVEL_DECLARATIONS(DataCollectors) {
  r.enumeration<corvel::DCCategory>();
  r.record<corvel::DCReport>();
  r.record<corvel::DCStatus>();
}
