// Random clusters for the N+1 properties, drawn with RapidCheck inside a property.
#pragma once

#include <rapidcheck.h>

#include <utility>
#include <vector>

#include "LiteralN1.hpp"
#include "Corvel/Mirdex/Cluster/AllocPrimitives.hpp"

namespace literal_n1 {

// On each node fewer than `perNode` instances drawn by `draw(p, s)`, s a random other node of
// p's group (-1 if it has none); an instance that does not fit where it is drawn is left out, the
// others are numbered densely. Then one node or none is set offline: it keeps its instances and
// stays a target of the evacuations.
template <class Draw>
Cluster drawnCluster(std::vector<Node> ns, int64_t perNode, Draw&& draw) {
  const int64_t n = static_cast<int64_t>(ns.size());
  std::vector<Instance> is;
  auto add = [&](Instance i) {
    i.idx = static_cast<int64_t>(is.size());
    Node& pn = ns[static_cast<size_t>(i.pNode)];
    auto p2 = addPriEx(true, pn, i);
    if (p2.isBad()) return;
    if (i.sNode >= 0) {
      Node& sn = ns[static_cast<size_t>(i.sNode)];
      auto s2 = addSecEx(true, sn, i, i.pNode);
      if (s2.isBad()) return;
      sn = std::move(s2).value();
    }
    pn = std::move(p2).value();
    is.push_back(i);
  };
  for (int64_t p = 0; p < n; ++p) {
    std::vector<int64_t> peers;
    for (int64_t s = 0; s < n; ++s)
      if (s != p && ns[static_cast<size_t>(s)].group == ns[static_cast<size_t>(p)].group) peers.push_back(s);
    const int64_t count = *rc::gen::inRange<int64_t>(0, perNode);
    for (int64_t k = 0; k < count; ++k)
      add(draw(p, peers.empty() ? int64_t{-1} : peers[*rc::gen::inRange<size_t>(0, peers.size())]));
  }
  std::vector<std::pair<int64_t, Node>> nv;
  for (const Node& x : ns) nv.emplace_back(x.idx, x);
  std::vector<std::pair<int64_t, Instance>> iv;
  for (const Instance& i : is) iv.emplace_back(i.idx, i);
  Container<Node> nl = Container<Node>::fromList(nv);
  const int64_t offline = *rc::gen::inRange<int64_t>(-1, n);
  if (offline >= 0) nl = nl.insert(offline, setOffline(nl.at(offline), true));
  return {nl, Container<Instance>::fromList(iv)};
}

// The instance's disk as one or two disks, now and then three, that add up to it, each of one or two spindles: equal
// totals then differ only in their lists, which the policy (count, sizes) and exclusive storage
// (spindles) read.
inline Instance withDrawnDisks(Instance i) {
  const int64_t count = *rc::gen::inRange<int64_t>(1, 3) + (*rc::gen::inRange(0, 4) == 0 ? 1 : 0);
  std::vector<Disk> disks;
  int64_t left = i.dsk;
  for (int64_t d = count; d > 0; --d) {
    const int64_t size = d == 1 ? left : left / d / 1024 * 1024;
    disks.push_back(Disk{size, *rc::gen::inRange<int64_t>(1, 3)});
    left -= size;
  }
  i.setDisks(std::move(disks));
  return i;
}

// Now and then the memory or the disk negated, as a loaded instance may have it (the loader only
// warns); a request never has it, as the policy's minimums refuse it.
inline Instance withNegativeSize(Instance i) {
  switch (*rc::gen::inRange(0, 6)) {
    case 0:
      i.mem = -i.mem;
      break;
    case 1: {
      i.dsk = -i.dsk;
      std::vector<Disk> disks = i.disks();
      for (Disk& d : disks) d.dskSize = -d.dskSize;
      i.setDisks(std::move(disks));
      break;
    }
    default:
      break;
  }
  return i;
}

}  // namespace literal_n1

namespace literal_n1 {

// The cluster with its instances renumbered, `to` giving an index its new one (one to one): each
// record under its new index, and the node lists naming the records by their new indices.
template <class To>
Cluster renumbered(const Cluster& c, To&& to) {
  auto mapped = [&](const IndexList& l) {
    std::vector<int64_t> v;
    for (int64_t i : l) v.push_back(to(i));
    return IndexList(v);
  };
  std::vector<std::pair<int64_t, Node>> nv;
  c.first.forEach([&](int64_t k, const Node& n) {
    Node r = n;
    r.pList = mapped(n.pList);
    r.pListForth = mapped(n.pListForth);
    r.sList = mapped(n.sList);
    r.sListForth = mapped(n.sListForth);
    nv.emplace_back(k, std::move(r));
  });
  std::vector<std::pair<int64_t, Instance>> iv;
  c.second.forEach([&](int64_t k, const Instance& i) {
    Instance r = i;
    r.idx = to(k);
    iv.emplace_back(r.idx, std::move(r));
  });
  return {Container<Node>::fromList(nv), Container<Instance>::fromList(iv)};
}

}  // namespace literal_n1
