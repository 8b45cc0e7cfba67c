// The floors from the spans of the targets' values: what an instance and its own nodes give them,
// and the blocks of targets whose floor does not lie above the best found.
#include "Corvel/Mirdex/Cluster/Step/Internal.hpp"
#include "Corvel/Utils/PerThread.hpp"

#include <bit>
#include <cassert>
#include <cstring>
#include <new>

namespace corvel::mirdex::step {

bool StepSearch::spanKinds(const Instance& inst, StepMemo::Entry& e, SpanBound& sb) const {
  // The scorer stands on the step's nodes: it finds them by position, without the container's walk.
  const Node* p = scorer.baseNode(inst.pNode);
  const Node* s = inst.sNode == noSecondary ? nullptr : scorer.baseNode(inst.sNode);
  if (!p || (inst.sNode != noSecondary && !s)) return false;
  if (!e.spanSource || e.spanSource->pri.get() != p || e.spanSource->sec.get() != s)
    e.spanSource = spanSource(inst, p, s);
  const SpanSource& src = *e.spanSource;
  if (!src.takes) return false;
  // The nodes' values as the scorer holds them are those of the nodes the source was taken from.
  const std::array<CVScorer::BaseValues, 2> nodes = ownValues(inst, s != nullptr);
  const std::array<int64_t, 2> idx{inst.pNode, inst.sNode};
  std::array<CVScorer::Scored, 2> own;
  src.ownInto(nodes.data(), idx.data(), own.data());
  scorer.freedInto(own.data(), src.ownCount(), sb.freed);
  if (!sb.freed.usable) return false;
  // The spans hold only targets whose loads rise with such an instance (TargetBlocks::span).
  using Takes = CVScorer::TargetTakes;
  const Takes pri = src.loadsRise ? Takes::Primary : Takes::Either;
  const Takes sec = src.loadsRise ? Takes::Secondary : Takes::Either;
  sb.count = sb.kindCount = 0;
  auto kind = [&](size_t which, bool countFalls, Takes takes, IMoveKind move) {
    sb.moveKinds[sb.kindCount] = move;
    sb.kinds[sb.kindCount++] = {which, countFalls, takes};
  };
  if (src.alone) kind(2, false, pri, IMoveKind::FailoverToAny);
  if (src.priTargetPri) kind(0, false, pri, IMoveKind::ReplaceAndFailover);
  if (src.priTargetSec) kind(0, false, sec, IMoveKind::ReplaceSecondary);
  if (src.secTargetPri) kind(1, true, pri, IMoveKind::ReplacePrimary);
  if (src.secTargetSec) kind(1, true, sec, IMoveKind::FailoverAndReplace);
  return true;
}

void StepSearch::spanTerms(SpanBound& sb) const {
  // The kinds that free the same own node share their terms but for how the target takes it.
  sb.count = 0;
  for (size_t k = 0; k < sb.kindCount; ++k) {
    const CVScorer::FreedKind& kind = sb.kinds[k];
    CVScorer::FreedTerms& terms = sb.terms[sb.count++];
    if (k > 0 && sb.kinds[k - 1].which == kind.which && sb.kinds[k - 1].countFalls == kind.countFalls) {
      terms = sb.either;
    } else {
      scorer.freedTerms(sb.freed, kind.which, kind.countFalls, CVScorer::TargetTakes::Either, terms);
      sb.either = terms;
    }
    scorer.takenAs(terms, sb.freed, kind.which, kind.takes);
  }
}

SpanSource::Ptr StepSearch::spanSource(const Instance& inst, const Node* p, const Node* s) const {
  SpanSource src;
  src.pri = t.tableNodes.lookupPtr(inst.pNode);
  if (s) src.sec = t.tableNodes.lookupPtr(inst.sNode);
  if (!takesSpanFloors(inst, p, s, src)) return SpanSource::make(std::move(src), nullptr, nullptr, 0);
  src.takes = true;
  const DynUtil& u = inst.util();
  src.loadsRise = u.cpuWeight >= 0.0 && u.memWeight >= 0.0 && u.dskWeight >= 0.0 && u.netWeight >= 0.0;
  // Drafts keep every node's tag counts, so only an instance without exclusion tags takes them
  // (see CVScorer::freedWithout); their values name the loaded nodes' counts, which the pins keep.
  // Whole nodes name counts of their own, which the source keeps.
  src.drafts = inst.exclTags().empty();
  std::array<CVScorer::Scored, 2> own{};
  auto take = [&](auto& pri, auto& sec) {
    removePriInto(*p, inst, pri);
    own[0] = CVScorer::scored(inst.pNode, pri);
    if (s) {
      removeSecInto(*s, inst, sec);
      own[1] = CVScorer::scored(inst.sNode, sec);
    }
  };
  if (src.drafts) {
    NodeDraft pri, sec;
    take(pri, sec);
  } else {
    Node pri, sec;
    take(pri, sec);
    src.counts = std::make_unique<std::array<TagCountMap<std::pair<std::string, std::string>>, 2>>();
    *src.counts = {pri.instanceMap, sec.instanceMap};
    for (size_t k = 0; k < (s ? 2u : 1u); ++k) own[k].instanceMap = &*(*src.counts)[k];
  }
  // The scorer stands on the nodes `p` and `s`, whose values it holds.
  const std::array<CVScorer::BaseValues, 2> nodes = ownValues(inst, s != nullptr);
  return SpanSource::make(std::move(src), own.data(), nodes.data(), s ? 2 : 1);
}

// Whether the instance's moves take floors from the targets' spans, with the kinds that add it to
// an own node set in `src`.
bool StepSearch::takesSpanFloors(const Instance& inst, const Node* p, const Node* s, SpanSource& src) const {
  if (inst.forthcoming || inst.mem < 0 || inst.locationScore < 0) return false;
  if (p->offline || (s && s->offline)) return false;
  // The primary's reserved share passes unchanged to its state without the instance.
  if (!(p->tMem > 0.0 && p->pRem <= static_cast<double>(p->rMem) / p->tMem) || (s && !(s->tMem > 0.0))) return false;
  const MirrorType mt = mirrorType(inst);
  const bool allowed = failoverAllowed(opts, online, inst);
  const std::vector<IMove> kinds = possibleMoves(mt, allowed, opts.algInstanceMoves, opts.algDiskMoves,
                                                 opts.algRestrictedMigration, false, 0);
  for (const IMove& m : kinds) {
    switch (m.kind) {
      case IMoveKind::FailoverToAny:
        src.alone = true;
        break;
      case IMoveKind::ReplaceSecondary:
        src.freesPri = src.priTargetSec = true;
        break;
      case IMoveKind::ReplaceAndFailover:
        src.freesPri = src.priTargetPri = true;
        break;
      case IMoveKind::ReplacePrimary:
        src.freesSec = src.secTargetPri = true;
        break;
      case IMoveKind::FailoverAndReplace:
        src.freesSec = src.secTargetSec = true;
        break;
      case IMoveKind::Failover:
        break;
    }
  }
  return !((src.alone && s) || ((src.freesPri || src.freesSec) && !s) || (!src.alone && !src.freesPri && !src.freesSec));
}

SpanSource::Ptr SpanSource::make(SpanSource&& head, const CVScorer::Scored* own, const CVScorer::BaseValues* nodes,
                                 size_t count) {
  std::array<uint32_t, 2> differs{};
  size_t kept = 0;
  for (size_t k = 0; k < count; ++k)
    for (size_t m = 0; m < cvMetricCount; ++m)
      if (std::bit_cast<uint64_t>(own[k].vals[m]) != std::bit_cast<uint64_t>((*nodes[k].vals)[m])) {
        differs[k] |= 1u << m;
        ++kept;
      }
  void* at = ::operator new(sizeof(SpanSource) + kept * sizeof(double));
  Ptr src(new (at) SpanSource(std::move(head)));
  src->count_ = static_cast<uint8_t>(count);
  src->kept_ = static_cast<uint8_t>(kept);
  src->differs_ = differs;
  auto* vals = reinterpret_cast<double*>(src.get() + 1);
  for (size_t k = 0; k < count; ++k)
    for (size_t m = 0; m < cvMetricCount; ++m)
      if (differs[k] & (1u << m)) *vals++ = own[k].vals[m];
#ifndef NDEBUG
  for (size_t k = 0; k < count; ++k) src->whole_[k] = own[k];
#endif
  return src;
}

void SpanSource::Free::operator()(SpanSource* s) const {
  s->~SpanSource();
  ::operator delete(s);
}

void SpanSource::ownInto(const CVScorer::BaseValues* nodes, const int64_t* idx, CVScorer::Scored* out) const {
  const double* vals = kept();
  for (size_t k = 0; k < count_; ++k) {
    CVScorer::Scored& o = out[k];
    o.idx = idx[k];
    o.instanceMap = drafts ? nodes[k].counts : &*(*counts)[k];
    // The node's values, then those kept over them, in the order of their metrics.
    o.vals = *nodes[k].vals;
    for (uint32_t differs = differs_[k]; differs != 0; differs &= differs - 1)
      o.vals[static_cast<size_t>(std::countr_zero(differs))] = *vals++;
  }
#ifndef NDEBUG
  // What make() was given, bit for bit: the values kept, the node's others and the counts named.
  for (size_t k = 0; k < count_; ++k)
    assert(out[k].idx == whole_[k].idx && out[k].instanceMap == whole_[k].instanceMap &&
           std::memcmp(out[k].vals.data(), whole_[k].vals.data(), sizeof out[k].vals) == 0);
#endif
}

std::array<CVScorer::BaseValues, 2> StepSearch::ownValues(const Instance& inst, bool withSecondary) const {
  return {scorer.baseValues(inst.pNode), withSecondary ? scorer.baseValues(inst.sNode) : CVScorer::BaseValues{}};
}

double StepSearch::spanFloor(const SpanBound& sb, bool spanned, const double* lo, const double* hi) const {
  double floor = std::numeric_limits<double>::infinity();
  if (!spanned) return -floor;
  std::array<double, std::tuple_size_v<decltype(SpanBound::kinds)>> floors;
  scorer.freedKindFloors(sb.freed, sb.kinds.data(), sb.kindCount, lo, hi, floors.data());
  for (size_t k = 0; k < sb.kindCount; ++k) floor = std::min(floor, floors[k]);
  return floor;
}

uint8_t StepSearch::nearKinds(const SpanBound& sb, bool spanned, const double* lo, const double* hi,
                              double best) const {
  uint8_t near = 0;
  std::array<double, std::tuple_size_v<decltype(SpanBound::kinds)>> floors;
  if (spanned) scorer.freedKindFloors(sb.freed, sb.kinds.data(), sb.kindCount, lo, hi, floors.data());
  for (size_t k = 0; k < sb.kindCount; ++k)
    if (!spanned || !(floors[k] > best)) near |= kindBit(sb.moveKinds[k]);
  return near;
}

namespace {

// The kinds the blocks under node i at `level` of the span tree leave to be bounded: those of
// `only` there, every kind of the instance without it.
uint8_t openAt(const StepMemo::Entry& e, const TargetBlocks& targets, const std::vector<uint8_t>* only, size_t level,
               size_t i) {
  if (!only) return e.spanKinds;
  size_t width = 1;
  for (size_t l = 0; l < level; ++l) width *= TargetBlocks::spanFanout;
  const size_t from = i * width, to = std::min(targets.count(), from + width);
  uint8_t open = 0;
  for (size_t b = from; b < to; ++b) open |= (*only)[b];
  return open;
}

}  // namespace

bool StepSearch::boundBlocks(const Instance& inst, StepMemo::Entry& e, const TargetBlocks& targets, double best,
                             std::vector<size_t>& search, std::vector<uint8_t>& kinds, const std::vector<uint8_t>* only,
                             bool* descended, uint8_t* hopeless) const {
  search.clear();
  kinds.clear();
  if (descended) *descended = false;
  if (hopeless) *hopeless = 0;
  thread_local SpanBound& bound = perThread<SpanBound>();
  if (!spanKinds(inst, e, bound)) return false;
  // The instance's moves to targets are of these kinds, one floor each.
  e.spanKinds = 0;
  for (size_t k = 0; k < bound.kindCount; ++k) e.spanKinds |= kindBit(bound.moveKinds[k]);
  const auto& levels = targets.levels();
  const size_t top = levels.size() - 1;
  // Most visits end at the top, where the kinds' floors are taken without their terms. There the
  // floors come first: the kinds left open are read off every block's flags, mostly out of the
  // cache, only where some kind's floor is not above the best, as what is left open is then what
  // both leave. (`hopeless` is read only where the walk goes down.)
  if (only && top != 0 && std::numeric_limits<double>::infinity() > best) {
    const uint8_t near =
        nearKinds(bound, levels[top].spanned[0] != 0, levels[top].lo[0].data(), levels[top].hi[0].data(), best);
    if (hopeless) *hopeless = static_cast<uint8_t>(e.spanKinds & ~near);
    if (near == 0) return true;
    const uint8_t open = openAt(e, targets, only, top, 0) & near;
    if (open != 0) descendFrom(bound, e, targets, best, only, open, search, kinds, descended);
    return true;
  }
  uint8_t open = openAt(e, targets, only, top, 0);
  if (open == 0) return true;
  if (!(std::numeric_limits<double>::infinity() > best)) {
    // Nothing lies above: the kinds left open, everywhere.
    if (descended) *descended = true;
    for (size_t b = 0; b < targets.count(); ++b) {
      const uint8_t these = only ? (*only)[b] : e.spanKinds;
      if (these == 0) continue;
      search.push_back(b);
      kinds.push_back(these);
    }
    return true;
  }
  if (top == 0) {
    open &= nearKinds(bound, targets.spanned(0), targets.lo(0), targets.hi(0), best);
    if (open != 0) {
      search.push_back(0);
      kinds.push_back(open);
    }
    return true;
  }
  const uint8_t near =
      nearKinds(bound, levels[top].spanned[0] != 0, levels[top].lo[0].data(), levels[top].hi[0].data(), best);
  if (hopeless) *hopeless = static_cast<uint8_t>(e.spanKinds & ~near);
  open &= near;
  if (open != 0) descendFrom(bound, e, targets, best, only, open, search, kinds, descended);
  return true;
}

void StepSearch::descendFrom(SpanBound& bound, const StepMemo::Entry& e, const TargetBlocks& targets, double best,
                             const std::vector<uint8_t>* only, uint8_t open, std::vector<size_t>& search,
                             std::vector<uint8_t>& kinds, bool* descended) const {
  spanTerms(bound);
  if (descended) *descended = true;
  const SpanBound* sb = &bound;
  const auto& levels = targets.levels();
  // Per lane of `spans`, the kinds asked there whose floor is not above the best. The kinds' kept
  // parts are taken once, when first asked.
  std::array<CVScorer::KeptParts, std::tuple_size_v<decltype(SpanBound::terms)>> kept;
  size_t keptTaken = 0;
  auto nearLanes = [&](const CVScorer::SpanLanes& spans, const std::array<uint8_t, 4>& asked) {
    std::array<uint8_t, 4> near{};
    const uint8_t any = asked[0] | asked[1] | asked[2] | asked[3];
    std::array<double, 4> floors;
    for (size_t k = 0; k < sb->count; ++k) {
      const uint8_t bit = kindBit(sb->moveKinds[k]);
      if (!(any & bit)) continue;
      for (; keptTaken <= k; ++keptTaken) kept[keptTaken] = CVScorer::keptParts(sb->terms[keptTaken]);
      CVScorer::freedFloors(sb->terms[k], kept[k], spans, floors);
      for (size_t j = 0; j < floors.size(); ++j)
        if (!(floors[j] > best)) near[j] |= asked[j] & bit;
    }
    return near;
  };
  // The children of node i at `level` in the kinds `mask`, whose floor is not above the best
  // there: their floors at once. A kind whose floor over a node lies above the best lies so over
  // each of its targets.
  auto descend = [&](auto&& self, size_t level, size_t i, uint8_t mask) -> void {
    const size_t below = level - 1;
    const TargetBlocks::SpanLevel& at = levels[below];
    const size_t from = i * TargetBlocks::spanFanout, to = std::min(at.lo.size(), from + TargetBlocks::spanFanout);
    std::array<uint8_t, 4> open{}, asked{};
    for (size_t c = from; c < to; ++c) {
      open[c - from] = openAt(e, targets, only, below, c) & mask;
      if (below == 0 ? targets.spanned(c) : at.spanned[c] != 0) asked[c - from] = open[c - from];
    }
    std::array<uint8_t, 4> near{};
    if (asked[0] | asked[1] | asked[2] | asked[3]) near = nearLanes(at.lanes[i], asked);
    for (size_t c = from; c < to; ++c) {
      // Without spans, every kind left open.
      const uint8_t these = asked[c - from] ? near[c - from] : open[c - from];
      if (these == 0) continue;
      if (below != 0) {
        self(self, below, c, these);
        continue;
      }
      search.push_back(c);
      kinds.push_back(these);
    }
  };
  descend(descend, levels.size() - 1, 0, open);
}

}  // namespace corvel::mirdex::step
