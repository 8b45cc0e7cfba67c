#include "Corvel/Mirdex/Types.hpp"

#include "Corvel/ConstantUtils.hpp"


namespace corvel::mirdex {

CORVEL_DEFINE_RECORD(MinMaxISpecs, minMaxISpecs, CORVEL_MIRDEX_MINMAX_ISPECS_FIELDS)
CORVEL_DEFINE_RECORD(IPolicy, iPolicy, CORVEL_MIRDEX_IPOLICY_FIELDS)

MirrorType templateMirrorType(DiskTemplate dt) {
  switch (dt) {
    case DiskTemplate::DTFile:
    case DiskTemplate::DTPlain:
      return MirrorType::MirrorNone;
    case DiskTemplate::DTDrbd8:
      return MirrorType::MirrorInternal;
    default:
      return MirrorType::MirrorExternal;
  }
}

const IPolicy defIPolicy{{MinMaxISpecs{defMinISpec, defMaxISpec}},
                         defStdISpec,
                         enumAll<DiskTemplate>(),
                         ipolicyDefaultsVcpuRatio,
                         ipolicyDefaultsSpindleRatio};

RSpec rspecFromISpec(const ISpec& s) {
  return {s.iSpecCpuCount, s.iSpecMemorySize, s.iSpecDiskSize, s.iSpecSpindleUse};
}

std::string aliasBySuffix(std::string_view name, std::string_view suffix) {
  // Counted in characters, not bytes: names may hold any code point.
  auto chars = [](std::string_view s) {
    size_t n = 0;
    for (unsigned char c : s)
      if ((c & 0xC0) != 0x80) ++n;
    return n;
  };
  size_t n = chars(name), s = chars(suffix);
  if (n <= s) return "";
  size_t keep = n - s, bytes = 0, seen = 0;
  while (bytes < name.size()) {
    if ((static_cast<unsigned char>(name[bytes]) & 0xC0) != 0x80) {
      if (seen == keep) break;
      ++seen;
    }
    ++bytes;
  }
  return std::string(name.substr(0, bytes));
}

}  // namespace corvel::mirdex

namespace corvel {

// Named one by one: a directive would leak into whatever is compiled after this file.
using mirdex::ArEnabled;
using mirdex::ArFailedRepair;
using mirdex::ArHealthy;
using mirdex::ArNeedsRepair;
using mirdex::ArPendingRepair;
using mirdex::ArSuspended;
using mirdex::AutoRepairData;
using mirdex::AutoRepairPolicy;
using mirdex::AutoRepairStatus;
using mirdex::AutoRepairSuspendTime;
using mirdex::Forever;
using mirdex::Until;

void ShowTraits<AutoRepairData>::showsPrec(int prec, const AutoRepairData& x, std::string& out) {
  RecordShow r(prec, "AutoRepairData", out);
  r.field("arType", x.arType);
  r.field("arUuid", x.arUuid);
  std::string time;
  appendCalendarTime(x.arTime.seconds, time);
  r.rawField("arTime", time);
  r.field("arJobs", x.arJobs);
  r.field("arResult", x.arResult);
  r.field("arTag", x.arTag);
  r.done();
}

void ShowTraits<AutoRepairSuspendTime>::showsPrec(int prec, const AutoRepairSuspendTime& x,
                                                  std::string& out) {
  if (std::holds_alternative<Forever>(x))
    showCon(prec, out, "Forever");
  else {
    if (prec >= 11) out += '(';
    out += "Until ";
    appendCalendarTime(std::get<Until>(x).time.seconds, out);
    if (prec >= 11) out += ')';
  }
}

void ShowTraits<AutoRepairPolicy>::showsPrec(int prec, const AutoRepairPolicy& x, std::string& out) {
  if (auto* e = std::get_if<ArEnabled>(&x))
    showCon(prec, out, "ArEnabled", e->kind);
  else if (auto* s = std::get_if<ArSuspended>(&x))
    showCon(prec, out, "ArSuspended", s->until);
  else
    showCon(prec, out, "ArNotEnabled");
}

void ShowTraits<AutoRepairStatus>::showsPrec(int prec, const AutoRepairStatus& x, std::string& out) {
  if (auto* h = std::get_if<ArHealthy>(&x))
    showCon(prec, out, "ArHealthy", h->data);
  else if (auto* n = std::get_if<ArNeedsRepair>(&x))
    showCon(prec, out, "ArNeedsRepair", n->data);
  else if (auto* p = std::get_if<ArPendingRepair>(&x))
    showCon(prec, out, "ArPendingRepair", p->data);
  else
    showCon(prec, out, "ArFailedRepair", std::get<ArFailedRepair>(x).data);
}

}  // namespace corvel
