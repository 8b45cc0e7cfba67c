#include "Corvel/Types/Jobs.hpp"

#include "Corvel/THH/Registry.hpp"

#include "Corvel/Utils.hpp"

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
}  // namespace

// A number beyond 64 bits is refused by the reader, never wrapped around.
Result<JobId> makeJobIdS(std::string_view s) { return tryRead<int64_t>("parsing job id", s).andThen(makeJobId); }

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

CORVEL_DECLARATIONS(TypesJobs) {
  r.enumeration<corvel::NICMode>();
  r.enumeration<corvel::JobStatus>();
  r.enumeration<corvel::OpStatus>();
  r.enumeration<corvel::FinalizedJobStatus>();
  r.enumeration<corvel::ELogType>();
  r.enumeration<corvel::OpSubmitPriority>();
  r.enumeration<corvel::EvacMode>();
  r.enumeration<corvel::IAllocatorTestDir>();
  r.enumeration<corvel::IAllocatorMode>();
  r.enumeration<corvel::InstCreateMode>();
  r.enumeration<corvel::FileDriver>();
  r.enumeration<corvel::RebootType>();
  r.enumeration<corvel::ExportMode>();
}
