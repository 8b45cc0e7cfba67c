// Repeated pair placers carried across the searches of a list of requests.
#include "Corvel/Mirdex/Cluster/Placers/Common.hpp"

#include <algorithm>

namespace corvel::mirdex::placers {

namespace {

// How many placers to keep for these targets: `least`, and up to 16 where targets this large keep
// that many within about four million pairs in all (a placer keeps a few words a pair). A list of
// instances of many forms, as a group change moves them, then finds its placer for most of them
// instead of planting one anew each time. Only which placers are kept depends on it.
size_t placersKept(const PairTargets& targets, size_t least) {
  size_t pairs = 1;
  for (size_t k = 0; k < targets.size(); ++k) pairs += targets[k].second.size();
  return std::clamp<size_t>((size_t{1} << 22) / pairs, least, 16);
}

}  // namespace

std::optional<AllocCandidate> CarriedPairs::first(const AlgorithmOptions& opts, const Container<Node>& nodes,
                                                  const Instance& inst, const PairTargets& targets) {
  // The options are those of the whole list: a placer is kept per targets and form alone.
  Instance form = placementForm(inst);
  auto it = std::find_if(carried_.begin(), carried_.end(),
                         [&](const Carried& c) { return c.form == form && c.targets.sameLayout(targets); });
  if (it == carried_.end()) {
    if (carried_.size() >= placersKept(targets, keep))
      carried_.erase(std::min_element(carried_.begin(), carried_.end(),
                                      [](const Carried& a, const Carried& b) { return a.usedAt < b.usedAt; }));
    carried_.push_back({targets, std::move(form), RepeatedPairAlloc(opts, targets), {}, 0});
    it = carried_.end() - 1;
    it->placer.preferOrdered();
  }
  Carried& c = *it;
  c.usedAt = ++clock_;
  // A node the placer saw under another address may differ: it is told. Nodes it never saw are
  // new to it and taken fresh anyway.
  nodes.forEachPtr([&](int64_t idx, const Container<Node>::Ptr& p) {
    if (idx < 0) return;
    const auto at = static_cast<size_t>(idx);
    if (at >= c.seen.size()) c.seen.resize(at + 1);
    if (c.seen[at].get() == p.get()) return;
    if (c.seen[at]) c.placer.changed(idx);
    c.seen[at] = p;
  });
  std::optional<AllocCandidate> got = c.placer.best(nodes, inst);
  if (!got || !c.placer.ordered()) return std::nullopt;
  return got;
}

}  // namespace corvel::mirdex::placers
