#include "Corvel/Types/Jobs.hpp"

#include <optional>

namespace corvel {

// ---- Submit priority -----------------------------------------------------------------------------

std::string fmtSubmitPriority(OpSubmitPriority p) {
  switch (p) {
    case OpSubmitPriority::OpPrioLow: return "low";
    case OpSubmitPriority::OpPrioNormal: return "normal";
    case OpSubmitPriority::OpPrioHigh: return "high";
  }
  return "normal";
}

Result<OpSubmitPriority> parseSubmitPriority(std::string_view s) {
  if (s == "high") return Ok(OpSubmitPriority::OpPrioHigh);
  if (s == "low") return Ok(OpSubmitPriority::OpPrioLow);
  if (s == "normal") return Ok(OpSubmitPriority::OpPrioNormal);
  return Result<OpSubmitPriority>::bad("Unknown priority '" + std::string(s) + "'");
}

std::string PyValue<ExportMode>::showValue(ExportMode m) { return showQuoted(exportModeToRaw(m)); }

// ---- Job ids -------------------------------------------------------------------------------------

Result<JobId> makeJobId(int64_t n) {
  if (n >= 0) return Ok(JobId{n});
  return Result<JobId>::bad("Invalid value for job ID ' " + showInt(n) + "'");
}

namespace {
// A readable rendering of an unexpected JSON value for messages (kind and content).
std::string describeJSON(const JSValue& v) {
  switch (v.kind()) {
    case JSKind::Null: return "JSNull";
    case JSKind::Bool: return v.asBool() ? "JSBool True" : "JSBool False";
    case JSKind::Number: return "JSRational " + encodeJSON(v);
    case JSKind::String: return "JSString " + showQuoted(v.asString());
    case JSKind::Array: return "JSArray " + encodeJSON(v);
    case JSKind::Object: return "JSObject " + encodeJSON(v);
  }
  return encodeJSON(v);
}


// The reading of a signed 64-bit integer from the start of a text, the way the system's text reader
// does it: leading blanks, optional parentheses, a minus sign, decimal, 0x hexadecimal or 0o octal
// digits. A number with a fraction or an exponent is no integer, and one beyond 64 bits is refused.
struct IntReading {
  int64_t value;
  std::size_t end;
};

std::size_t skipSpace(std::string_view s, std::size_t p) {
  while (p < s.size() && (s[p] == ' ' || (s[p] >= '\t' && s[p] <= '\r'))) ++p;
  return p;
}

int digitValue(char c, int base) {
  int d = 99;
  if (c >= '0' && c <= '9') d = c - '0';
  else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
  return d < base ? d : -1;
}

bool isDigit(std::string_view s, std::size_t p) { return p < s.size() && s[p] >= '0' && s[p] <= '9'; }

std::optional<IntReading> readIntAt(std::string_view s, std::size_t p, int depth) {
  p = skipSpace(s, p);
  if (p < s.size() && s[p] == '(') {
    if (depth > 100) return std::nullopt;
    auto inner = readIntAt(s, p + 1, depth + 1);
    if (!inner) return std::nullopt;
    const std::size_t q = skipSpace(s, inner->end);
    if (q >= s.size() || s[q] != ')') return std::nullopt;
    return IntReading{inner->value, q + 1};
  }
  bool negative = false;
  if (p < s.size() && s[p] == '-') {
    negative = true;
    p = skipSpace(s, p + 1);
  }
  int base = 10;
  if (p + 2 < s.size() && s[p] == '0' && (s[p + 1] == 'x' || s[p + 1] == 'X') && digitValue(s[p + 2], 16) >= 0) {
    base = 16;
    p += 2;
  } else if (p + 2 < s.size() && s[p] == '0' && (s[p + 1] == 'o' || s[p + 1] == 'O') && digitValue(s[p + 2], 8) >= 0) {
    base = 8;
    p += 2;
  }
  if (p >= s.size() || digitValue(s[p], base) < 0) return std::nullopt;
  unsigned __int128 magnitude = 0;
  const unsigned __int128 limit = static_cast<unsigned __int128>(INT64_MAX) + (negative ? 1 : 0);
  bool tooLarge = false;
  for (int d; p < s.size() && (d = digitValue(s[p], base)) >= 0; ++p) {
    magnitude = magnitude * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    if (magnitude > limit) {
      tooLarge = true;
      magnitude = limit + 1;  // keep consuming digits without overflowing
    }
  }
  if (base == 10) {
    // A fraction or an exponent makes the token a number that is no integer.
    if (p < s.size() && s[p] == '.' && isDigit(s, p + 1)) return std::nullopt;
    if (p < s.size() && (s[p] == 'e' || s[p] == 'E')) {
      std::size_t q = p + 1;
      if (q < s.size() && (s[q] == '+' || s[q] == '-')) ++q;
      if (isDigit(s, q)) return std::nullopt;
    }
  }
  if (tooLarge) return std::nullopt;
  const int64_t value = negative ? static_cast<int64_t>(-static_cast<__int128>(magnitude))
                                 : static_cast<int64_t>(magnitude);
  return IntReading{value, p};
}

}  // namespace

Result<JobId> makeJobIdS(std::string_view s) {
  const std::string name = "parsing job id";
  auto r = readIntAt(s, 0, 0);
  if (!r) return Result<JobId>::bad(name + ": cannot parse string '" + std::string(s) + "'");
  if (r->end != s.size())
    return Result<JobId>::bad(name + ": leftover characters when parsing '" + std::string(s) + "': '" +
                              std::string(s.substr(r->end)) + "'");
  return makeJobId(r->value);
}

Result<JobId> parseJobId(const JSValue& v) {
  if (v.isNumber()) {
    const JSNumber& n = v.asNumber();
    if (!n.isInteger())
      return Result<JobId>::bad("Got fractional job ID from master daemon?! Value:" + n.showFraction());
    // Whole numbers beyond 64 bits are refused, never wrapped around.
    return n.toInt64HalfEven().andThen(makeJobId);
  }
  if (v.isString()) return makeJobIdS(v.asString());
  return Result<JobId>::bad("Wrong type/value for job id: " + describeJSON(v));
}

void ShowTraits<JobId>::showsPrec(int prec, const JobId& j, std::string& out) {
  RecordShow r(prec, "JobId", out);
  r.field("fromJobId", j.fromJobId);
  r.done();
}

// ---- Job dependencies ----------------------------------------------------------------------------


JobIdDep JobDepRelative(Negative<int64_t> offset) {
  return JobIdDep(std::variant<Negative<int64_t>, JobId>(std::in_place_index<0>, std::move(offset)));
}
JobIdDep JobDepAbsolute(JobId id) {
  return JobIdDep(std::variant<Negative<int64_t>, JobId>(std::in_place_index<1>, id));
}

Result<JobDependency> absoluteJobDependency(const JobDependency& dep, JobId jid) {
  if (!dep.dependsOn.isRelative()) return Ok(dep);
  // Ids made by the checked paths are not negative, but a sum below the 64-bit range must still be
  // reported as the negative number it is, not wrapped around.
  const __int128 sum = static_cast<__int128>(jid.fromJobId) + fromNegative(dep.dependsOn.relativeOffset());
  if (sum < 0) return Result<JobDependency>::bad("Invalid value for job ID ' " + showInt128(sum) + "'");
  return makeJobId(static_cast<int64_t>(sum)).map([&](JobId abs) {
    return JobDependency{JobDepAbsolute(abs), dep.acceptedStatuses};
  });
}

std::vector<JobId> getJobIdFromDependency(const JobDependency& dep) {
  if (dep.dependsOn.isRelative()) return {};
  return {dep.dependsOn.absoluteId()};
}

void ShowTraits<JobIdDep>::showsPrec(int prec, const JobIdDep& d, std::string& out) {
  if (d.isRelative())
    showCon(prec, out, "JobDepRelative", d.relativeOffset());
  else
    showCon(prec, out, "JobDepAbsolute", d.absoluteId());
}

void ShowTraits<JobDependency>::showsPrec(int prec, const JobDependency& d, std::string& out) {
  showCon(prec, out, "JobDependency", d.dependsOn, d.acceptedStatuses);
}

JSValue JSONTraits<JobIdDep>::show(const JobIdDep& d) {
  if (d.isRelative()) return JSValue::integer(fromNegative(d.relativeOffset()));
  return JSValue::integer(d.absoluteId().fromJobId);
}

Result<JobIdDep> JSONTraits<JobIdDep>::read(const JSValue& v) {
  // A number rounding below zero is an offset; anything else is read as an absolute id, from the
  // value as received, so a relative dependency is only ever written as a JSON number.
  if (v.isNumber()) {
    auto n = v.asNumber().toInt64HalfEven();
    if (n.isOk()) {
      auto neg = mkNegative(n.value());
      if (neg.isOk()) return Ok(JobDepRelative(neg.value()));
    }
  }
  return parseJobId(v).map(JobDepAbsolute);
}

JSValue JSONTraits<JobDependency>::show(const JobDependency& d) {
  return JSValue::array(JSArray{showJSON(d.dependsOn), showJSON(d.acceptedStatuses)});
}

Result<JobDependency> JSONTraits<JobDependency>::read(const JSValue& v) {
  if (!v.isArray() || v.asArray().size() != 2) return Result<JobDependency>::bad("Unable to read Pair");
  const JSArray& pair = v.asArray();
  return readJSON<JobIdDep>(pair[0]).andThen([&](JobIdDep dep) {
    return readJSON<std::vector<FinalizedJobStatus>>(pair[1]).map(
        [&](std::vector<FinalizedJobStatus> sts) { return JobDependency{dep, std::move(sts)}; });
  });
}

}  // namespace corvel
