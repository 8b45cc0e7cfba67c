#include "Corvel/Mirdex/Types/Core.hpp"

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

int64_t truncateToInt64(double d) {
  if (std::isnan(d)) return 0;
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  if (d >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (d < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

int64_t floorToInt64(double d) { return truncateToInt64(std::floor(d)); }

}  // namespace corvel::mirdex

namespace corvel {

// Named one by one: a directive would leak into whatever is compiled after this file.
using mirdex::AllocInfo;
using mirdex::DynUtil;
using mirdex::IMove;
using mirdex::IMoveKind;
using mirdex::RSpec;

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

}  // namespace corvel
