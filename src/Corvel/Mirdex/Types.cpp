#include "Corvel/Mirdex/Types.hpp"

#include <cmath>
#include <limits>

#include "Corvel/ConstantUtils.hpp"

namespace corvel::mirdex {

FailMode failModeFromMsg(const std::string& msg) {
  throw ProgrammingError("Programming error: OpResult used as generic monad" + msg);
}

DynUtil addUtil(const DynUtil& a, const DynUtil& b) {
  return {a.cpuWeight + b.cpuWeight, a.memWeight + b.memWeight, a.dskWeight + b.dskWeight,
          a.netWeight + b.netWeight};
}

DynUtil subUtil(const DynUtil& a, const DynUtil& b) {
  return {a.cpuWeight - b.cpuWeight, a.memWeight - b.memWeight, a.dskWeight - b.dskWeight,
          a.netWeight - b.netWeight};
}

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

int64_t truncateToInt64(double d) {
  if (std::isnan(d)) return 0;
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  if (d >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (d < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

int64_t floorToInt64(double d) { return truncateToInt64(std::floor(d)); }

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

using namespace mirdex;

void ShowTraits<DynUtil>::showsPrec(int prec, const DynUtil& x, std::string& out) {
  RecordShow r(prec, "DynUtil", out);
  r.field("cpuWeight", x.cpuWeight);
  r.field("memWeight", x.memWeight);
  r.field("dskWeight", x.dskWeight);
  r.field("netWeight", x.netWeight);
  r.done();
}

void ShowTraits<RSpec>::showsPrec(int prec, const RSpec& x, std::string& out) {
  RecordShow r(prec, "RSpec", out);
  r.field("rspecCpu", x.rspecCpu);
  r.field("rspecMem", x.rspecMem);
  r.field("rspecDsk", x.rspecDsk);
  r.field("rspecSpn", x.rspecSpn);
  r.done();
}

void ShowTraits<AllocInfo>::showsPrec(int prec, const AllocInfo& x, std::string& out) {
  RecordShow r(prec, "AllocInfo", out);
  r.field("allocInfoVCpus", x.allocInfoVCpus);
  r.field("allocInfoNCpus", x.allocInfoNCpus);
  r.field("allocInfoMem", x.allocInfoMem);
  r.field("allocInfoDisk", x.allocInfoDisk);
  r.field("allocInfoSpn", x.allocInfoSpn);
  r.done();
}

void ShowTraits<IMove>::showsPrec(int prec, const IMove& x, std::string& out) {
  switch (x.kind) {
    case IMoveKind::Failover:
      showCon(prec, out, "Failover");
      return;
    case IMoveKind::FailoverToAny:
      showCon(prec, out, "FailoverToAny", x.node);
      return;
    case IMoveKind::ReplacePrimary:
      showCon(prec, out, "ReplacePrimary", x.node);
      return;
    case IMoveKind::ReplaceSecondary:
      showCon(prec, out, "ReplaceSecondary", x.node);
      return;
    case IMoveKind::ReplaceAndFailover:
      showCon(prec, out, "ReplaceAndFailover", x.node);
      return;
    case IMoveKind::FailoverAndReplace:
      showCon(prec, out, "FailoverAndReplace", x.node);
      return;
  }
}

void ShowTraits<ISpec>::showsPrec(int prec, const ISpec& x, std::string& out) {
  RecordShow r(prec, "ISpec", out);
  r.field("iSpecMemorySize", x.iSpecMemorySize);
  r.field("iSpecCpuCount", x.iSpecCpuCount);
  r.field("iSpecDiskSize", x.iSpecDiskSize);
  r.field("iSpecDiskCount", x.iSpecDiskCount);
  r.field("iSpecNicCount", x.iSpecNicCount);
  r.field("iSpecSpindleUse", x.iSpecSpindleUse);
  r.done();
}

void ShowTraits<MinMaxISpecs>::showsPrec(int prec, const MinMaxISpecs& x, std::string& out) {
  RecordShow r(prec, "MinMaxISpecs", out);
  r.field("minMaxISpecsMinSpec", x.minMaxISpecsMinSpec);
  r.field("minMaxISpecsMaxSpec", x.minMaxISpecsMaxSpec);
  r.done();
}

void ShowTraits<IPolicy>::showsPrec(int prec, const IPolicy& x, std::string& out) {
  RecordShow r(prec, "IPolicy", out);
  r.field("iPolicyMinMaxISpecs", x.iPolicyMinMaxISpecs);
  r.field("iPolicyStdSpec", x.iPolicyStdSpec);
  r.field("iPolicyDiskTemplates", x.iPolicyDiskTemplates);
  r.field("iPolicyVcpuRatio", x.iPolicyVcpuRatio);
  r.field("iPolicySpindleRatio", x.iPolicySpindleRatio);
  r.done();
}

void ShowTraits<AutoRepairData>::showsPrec(int prec, const AutoRepairData& x, std::string& out) {
  RecordShow r(prec, "AutoRepairData", out);
  r.field("arType", x.arType);
  r.field("arUuid", x.arUuid);
  r.field("arTime", x.arTime);
  r.field("arJobs", x.arJobs);
  r.field("arResult", x.arResult);
  r.field("arTag", x.arTag);
  r.done();
}

void ShowTraits<AutoRepairSuspendTime>::showsPrec(int prec, const AutoRepairSuspendTime& x,
                                                  std::string& out) {
  if (std::holds_alternative<Forever>(x))
    showCon(prec, out, "Forever");
  else
    showCon(prec, out, "Until", std::get<Until>(x).time);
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
