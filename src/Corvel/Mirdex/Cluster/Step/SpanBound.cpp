// The floors from the spans of the targets' values: what an instance and its own nodes give them,
// and the blocks of targets whose floor does not lie above the best found.
#include "Corvel/Mirdex/Cluster/Step/Internal.hpp"
#include "Corvel/Utils/PerThread.hpp"

namespace corvel::mirdex::step {

bool StepSearch::spanBound(const Instance& inst, StepMemo::Entry& e, SpanBound& sb) const {
  // The scorer stands on the step's nodes: it finds them by position, without the container's walk.
  const Node* p = scorer.baseNode(inst.pNode);
  const Node* s = inst.sNode == noSecondary ? nullptr : scorer.baseNode(inst.sNode);
  if (!p || (inst.sNode != noSecondary && !s)) return false;
  if (!e.spanSource || e.spanSource->pri.get() != p || e.spanSource->sec.get() != s) {
    if (!e.spanSource) e.spanSource = std::make_unique<SpanSource>();
    *e.spanSource = spanSource(inst, p, s);
  }
  const SpanSource& src = *e.spanSource;
  if (!src.takes) return false;
  const CVScorer::Freed f = scorer.freed(src.own.data(), s ? 2 : 1);
  if (!f.usable) return false;
  // The spans hold only targets whose loads rise with such an instance (TargetBlocks::span).
  using Takes = CVScorer::TargetTakes;
  const Takes pri = src.loadsRise ? Takes::Primary : Takes::Either;
  const Takes sec = src.loadsRise ? Takes::Secondary : Takes::Either;
  sb.count = 0;
  if (src.alone) scorer.freedTerms(f, 2, false, pri, sb.terms[sb.count++]);
  // The kinds that free the same own node share their terms but for how the target takes it.
  auto both = [&](size_t which, bool countFalls, bool asPri, bool asSec) {
    if (!asPri && !asSec) return;
    const size_t first = sb.count;
    scorer.freedTerms(f, which, countFalls, Takes::Either, sb.terms[sb.count++]);
    if (asPri && asSec) sb.terms[sb.count++] = sb.terms[first];
    if (asPri) scorer.takenAs(sb.terms[first], f, which, pri);
    if (asSec) scorer.takenAs(sb.terms[sb.count - 1], f, which, sec);
  };
  both(0, false, src.priTargetPri, src.priTargetSec);
  both(1, true, src.secTargetPri, src.secTargetSec);
  return true;
}

SpanSource StepSearch::spanSource(const Instance& inst, const Node* p, const Node* s) const {
  SpanSource src;
  src.pri = t.tableNodes.lookupPtr(inst.pNode);
  if (s) src.sec = t.tableNodes.lookupPtr(inst.sNode);
  if (inst.forthcoming || inst.mem < 0 || inst.locationScore < 0) return src;
  if (p->offline || (s && s->offline)) return src;
  // The primary's reserved share passes unchanged to its state without the instance.
  if (!(p->tMem > 0.0 && p->pRem <= static_cast<double>(p->rMem) / p->tMem) || (s && !(s->tMem > 0.0))) return src;
  const MirrorType mt = mirrorType(inst);
  const bool failoverAllowed = isOnline(online, inst.sNode) && opts.algInstanceMoves;
  const std::vector<IMove> kinds = possibleMoves(mt, failoverAllowed, opts.algInstanceMoves, opts.algDiskMoves,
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
  if ((src.alone && s) || ((src.freesPri || src.freesSec) && !s) || (!src.alone && !src.freesPri && !src.freesSec))
    return src;
  src.takes = true;
  const DynUtil& u = inst.util();
  src.loadsRise = u.cpuWeight >= 0.0 && u.memWeight >= 0.0 && u.dskWeight >= 0.0 && u.netWeight >= 0.0;
  // Drafts keep every node's tag counts, so only an instance without exclusion tags takes them
  // (see CVScorer::freedWithout); their values name the loaded nodes' counts, which the pins keep.
  // Whole nodes name counts of their own, which the source keeps.
  src.drafts = inst.exclTags().empty();
  auto take = [&](auto& pri, auto& sec) {
    removePriInto(*p, inst, pri);
    src.own[0] = CVScorer::scored(inst.pNode, pri);
    if (s) {
      removeSecInto(*s, inst, sec);
      src.own[1] = CVScorer::scored(inst.sNode, sec);
    }
  };
  if (src.drafts) {
    NodeDraft pri, sec;
    take(pri, sec);
  } else {
    Node pri, sec;
    take(pri, sec);
    src.counts = {pri.instanceMap, sec.instanceMap};
    for (size_t k = 0; k < (s ? 2u : 1u); ++k) src.own[k].instanceMap = &*src.counts[k];
  }
  return src;
}

double StepSearch::spanFloor(const SpanBound& sb, bool spanned, const double* lo, const double* hi) const {
  double floor = std::numeric_limits<double>::infinity();
  if (!spanned) return -floor;
  for (size_t k = 0; k < sb.count; ++k) floor = std::min(floor, CVScorer::freedFloor(sb.terms[k], lo, hi));
  return floor;
}

bool StepSearch::boundBlocks(const Instance& inst, StepMemo::Entry& e, const TargetBlocks& targets, double best,
                             std::vector<size_t>& search, const std::vector<uint8_t>* only, bool* descended) const {
  search.clear();
  if (descended) *descended = false;
  thread_local SpanBound& bound = perThread<SpanBound>();
  if (!spanBound(inst, e, bound)) return false;
  const SpanBound* sb = &bound;
  // spanFloor(...) > best, kind by kind: the least of the kinds' floors lies above the best when
  // each does (freedFloor gives no NaN), so the first kind not above it settles the answer.
  auto above = [&](bool spanned, const double* lo, const double* hi) {
    if (!spanned) return false;
    for (size_t k = 0; k < sb->count; ++k)
      if (!(CVScorer::freedFloor(sb->terms[k], lo, hi) > best)) return false;
    return std::numeric_limits<double>::infinity() > best;
  };
  // The same for the lanes of `spans` set in `asked`: those above, as bits.
  // The kinds' kept parts are taken once, when first asked.
  std::array<CVScorer::KeptParts, std::tuple_size_v<decltype(SpanBound::terms)>> kept;
  size_t keptTaken = 0;
  auto aboveLanes = [&](const CVScorer::SpanLanes& spans, unsigned asked) {
    if (!(std::numeric_limits<double>::infinity() > best)) return 0u;
    std::array<double, 4> floors;
    for (size_t k = 0; k < sb->count && asked != 0; ++k) {
      for (; keptTaken <= k; ++keptTaken) kept[keptTaken] = CVScorer::keptParts(sb->terms[keptTaken]);
      CVScorer::freedFloors(sb->terms[k], kept[k], spans, floors);
      for (size_t j = 0; j < floors.size(); ++j)
        if (!(floors[j] > best)) asked &= ~(1u << j);
    }
    return asked;
  };
  const auto& levels = targets.levels();
  // Whether a node at `level` holds a block that `only` marks.
  auto wanted = [&](size_t level, size_t i) {
    if (!only) return true;
    size_t width = 1;
    for (size_t l = 0; l < level; ++l) width *= TargetBlocks::spanFanout;
    const size_t from = i * width, to = std::min(targets.count(), from + width);
    return std::any_of(only->begin() + static_cast<std::ptrdiff_t>(from),
                       only->begin() + static_cast<std::ptrdiff_t>(to), [](uint8_t x) { return x != 0; });
  };
  // The children of node i at `level`, whose floor is not above the best: their floors at once.
  auto descend = [&](auto&& self, size_t level, size_t i) -> void {
    const size_t below = level - 1;
    const TargetBlocks::SpanLevel& at = levels[below];
    const size_t from = i * TargetBlocks::spanFanout, to = std::min(at.lo.size(), from + TargetBlocks::spanFanout);
    unsigned want = 0, asked = 0;
    for (size_t c = from; c < to; ++c) {
      if (!wanted(below, c)) continue;
      want |= 1u << (c - from);
      if (below == 0 ? targets.spanned(c) : at.spanned[c] != 0) asked |= 1u << (c - from);
    }
    const unsigned left = want & ~(asked == 0 ? 0u : aboveLanes(at.lanes[i], asked));
    for (size_t c = from; c < to; ++c) {
      if (!(left >> (c - from) & 1)) continue;
      if (below == 0)
        search.push_back(c);
      else
        self(self, below, c);
    }
  };
  const size_t top = levels.size() - 1;
  if (!wanted(top, 0)) return true;
  if (top == 0) {
    if (!above(targets.spanned(0), targets.lo(0), targets.hi(0))) search.push_back(0);
    return true;
  }
  if (above(levels[top].spanned[0] != 0, levels[top].lo[0].data(), levels[top].hi[0].data())) return true;
  if (descended) *descended = true;
  descend(descend, top, 0);
  return true;
}

}  // namespace corvel::mirdex::step
