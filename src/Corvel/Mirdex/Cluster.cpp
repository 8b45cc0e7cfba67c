#include "Corvel/Mirdex/Cluster.hpp"

#include <algorithm>
#include <set>

#include "Corvel/Mirdex/Cluster/Metrics.hpp"
#include "Corvel/Mirdex/Cluster/Moves.hpp"
#include "Corvel/Show.hpp"
#include "Corvel/Utils.hpp"
#include "Corvel/Utils/WorkerPool.hpp"

namespace corvel::mirdex {

// ---------------------------------------------------------------------------------------------
// Totals

namespace {

// From this many nodes on, the score is taken beside the sums: it walks the nodes again, and its
// own statistics run in parallel from there on (see compClusterStatistics).
constexpr size_t minParallelTotalNodes = 4096;

}  // namespace

CStats totalResources(const Container<Node>& nodes) {
  CStats cs = emptyCStats;
  const auto sums = [&] {
    nodes.forEach([&](int64_t, const Node& n) {
      const int64_t amem = availMem(n), adsk = availDisk(n), acpu = availCpu(n);
      cs.csFmem += unallocatedMem(n);
      cs.csFdsk += n.fDsk;
      cs.csFspn += n.fSpindles;
      cs.csAmem += amem;
      cs.csAdsk += adsk;
      cs.csAcpu += acpu;
      cs.csMmem = std::max(cs.csMmem, amem);
      cs.csMdsk = std::max(cs.csMdsk, adsk);
      cs.csMcpu = std::max(cs.csMcpu, acpu);
      cs.csImem += n.iMem;
      cs.csIdsk += iDsk(n);
      cs.csIspn += n.tSpindles - n.fSpindles;
      cs.csIcpu += n.uCpu;
      cs.csTmem = cs.csTmem + n.tMem;
      cs.csTdsk = cs.csTdsk + n.tDsk;
      cs.csTspn = cs.csTspn + static_cast<double>(n.tSpindles);
      cs.csTcpu = cs.csTcpu + n.tCpu;
      cs.csVcpu += n.hiCpu;
      cs.csNcpu = cs.csNcpu + static_cast<double>(n.uCpu) / n.iPolicy->iPolicyVcpuRatio;
      cs.csXmem += n.xMem;
      cs.csNmem += n.nMem;
      cs.csNinst += static_cast<int64_t>(n.pList.size());
    });
  };
  // The sums and the score read the nodes only and write apart, each in its own order as in turn;
  // the sums raise nothing, so whatever the score raises is raised as in turn.
  double score = 0.0;
  if (nodes.size() >= minParallelTotalNodes && usableCores() > 1) {
    WorkerPool::shared().forEach(2, 2, [&](size_t job) {
      if (job == 0)
        score = compCV(nodes);
      else
        sums();
    });
  } else {
    sums();
    score = compCV(nodes);
  }
  cs.csScore = score;
  return cs;
}

Result<int64_t> instanceGroup(const Container<Node>& nodes, const Instance& inst) {
  int64_t pgroup = find(inst.pNode, nodes).group;
  int64_t sgroup = inst.sNode == noSecondary ? pgroup : find(inst.sNode, nodes).group;
  if (pgroup != sgroup)
    return Bad("Instance placed accross two node groups, primary " + showInt(pgroup) + ", secondary " +
               showInt(sgroup));
  return Ok(pgroup);
}

std::tuple<AllocInfo, AllocInfo, AllocInfo> computeAllocationDelta(const CStats& b, const CStats& a) {
  AllocInfo used{b.csIcpu, b.csNcpu, b.csImem, b.csIdsk, b.csIspn};
  AllocInfo added{a.csIcpu - b.csIcpu, a.csNcpu - b.csNcpu, a.csImem - b.csImem, a.csIdsk - b.csIdsk,
                  a.csIspn - b.csIspn};
  AllocInfo left{a.csVcpu - a.csIcpu, a.csTcpu - a.csNcpu, truncateToInt64(a.csTmem) - a.csImem,
                 truncateToInt64(a.csTdsk) - a.csIdsk, truncateToInt64(a.csTspn) - a.csIspn};
  return {used, added, left};
}

// The balancing step (possibleMoves, tryBalance and the search behind them) has its own files in
// Cluster/Step/.

// ---------------------------------------------------------------------------------------------
// Move listings

std::string shellQuoteName(const std::string& name) {
  auto plain = [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("._:+@%=/-").find(static_cast<char>(c)) != std::string_view::npos;
  };
  if (!name.empty() && std::all_of(name.begin(), name.end(), plain)) return name;
  return shellSingleQuoted(name);
}

std::pair<std::string, std::vector<std::string>> computeMoves(const Instance& inst, const std::string& name,
                                                              IMove mv, const std::string& c, const std::string& d) {
  const std::string word = isRunning(inst) ? "migrate" : "failover";
  const std::string qn = shellQuoteName(name);
  const std::string mig = formatPrintf("%s -f %s", word, qn);
  auto rd = [&](const std::string& x) { return formatPrintf("replace-disks -n %s %s", shellQuoteName(x), qn); };
  switch (mv.kind) {
    case IMoveKind::Failover:
      return {"f", {mig}};
    case IMoveKind::FailoverToAny:
      return {formatPrintf("fa:%s", c), {formatPrintf("%s -f -n %s %s", word, shellQuoteName(c), qn)}};
    case IMoveKind::ReplacePrimary:
      return {formatPrintf("f r:%s f", c), {mig, rd(c), mig}};
    case IMoveKind::ReplaceSecondary:
      return {formatPrintf("r:%s", d), {rd(d)}};
    case IMoveKind::ReplaceAndFailover:
      return {formatPrintf("r:%s f", c), {rd(c), mig}};
    case IMoveKind::FailoverAndReplace:
      return {formatPrintf("f r:%s", d), {mig, rd(d)}};
  }
  return {};
}

std::pair<std::string, std::vector<std::string>> printSolutionLine(const Container<Node>& nl,
                                                                   const Container<Instance>& il, int64_t nmlen,
                                                                   int64_t imlen, const PlacementStep& ps,
                                                                   int64_t pos) {
  const Instance& inst = find(ps.psInstance, il);
  const std::string inam = inst.alias();
  const std::string npri = find(ps.psPrimary, nl).alias;
  const std::string nsec = ps.psSecondary == -1 ? std::string() : find(ps.psSecondary, nl).alias;
  std::string oldNodes = inst.sNode == -1 ? find(inst.pNode, nl).alias
                                          : find(inst.pNode, nl).alias + ":" + find(inst.sNode, nl).alias;
  std::string newNodes = ps.psSecondary == -1 ? npri : npri + ":" + nsec;
  auto [desc, cmds] = computeMoves(inst, inam, ps.psMove, npri, nsec);
  const int64_t w = 2 * nmlen + 1;
  std::string line = formatPrintf("  %3d. %-*s %-*s => %-*s %12.8f a=%s", pos, imlen, inam, w, oldNodes, w,
                                  newNodes, ps.psScore, desc);
  return {line, cmds};
}

std::vector<int64_t> involvedNodes(const Container<Instance>& il, const PlacementStep& ps) {
  std::vector<int64_t> all{ps.psPrimary, ps.psSecondary};
  for (int64_t n : allNodes(find(ps.psInstance, il))) all.push_back(n);
  std::vector<int64_t> out;
  for (int64_t n : all)
    if (n >= 0 && std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
  return out;
}

std::vector<PlannedMove> getMoves(const std::pair<Table, Table>& tables) {
  const auto& [a, b] = tables;
  std::vector<PlannedMove> out;
  size_t n = a.tablePlacements.size();
  if (b.tablePlacements.size() <= n) return out;
  size_t fresh = b.tablePlacements.size() - n;
  for (size_t k = 0; k < fresh; ++k) {
    const PlacementStep& ps = b.tablePlacements[k];
    const Instance& inst = find(ps.psInstance, a.tableInstances);
    const std::string npri = find(ps.psPrimary, b.tableNodes).alias;
    const Node* sec = b.tableNodes.lookup(ps.psSecondary);
    PlannedMove pm;
    pm.pmNodes = involvedNodes(a.tableInstances, ps);
    pm.pmInstance = ps.psInstance;
    pm.pmMove = ps.psMove;
    pm.pmCommands = computeMoves(inst, inst.name, ps.psMove, npri, sec ? sec->alias : std::string()).second;
    out.push_back(std::move(pm));
  }
  return out;
}

std::vector<std::vector<PlannedMove>> splitJobs(const std::vector<PlannedMove>& moves) {
  // Sets in opening order, each holding its moves in insertion order.
  std::vector<std::vector<PlannedMove>> opened;
  std::set<int64_t> used;
  for (const PlannedMove& m : moves) {
    bool clash = opened.empty() ||
                 std::any_of(m.pmNodes.begin(), m.pmNodes.end(), [&](int64_t n) { return used.count(n) > 0; });
    if (clash) {
      opened.emplace_back();
      used.clear();
    }
    opened.back().push_back(m);
    used.insert(m.pmNodes.begin(), m.pmNodes.end());
  }
  std::vector<std::vector<PlannedMove>> out(opened.rbegin(), opened.rend());
  for (auto& set : out) std::reverse(set.begin(), set.end());
  return out;
}

std::string formatCmds(const std::vector<std::vector<PlannedMove>>& jobSets) {
  std::string out;
  int64_t n = 0;
  for (const auto& set : jobSets) {
    ++n;
    if (set.empty()) continue;
    out += "\n";
    out += formatPrintf("echo jobset %d, %d jobs", n, static_cast<int64_t>(set.size())) + "\n";
    int64_t x = 0;
    for (const PlannedMove& m : set) {
      ++x;
      out += formatPrintf("  echo job %d/%d", n, x) + "\n";
      out += "  check\n";
      for (const auto& cmd : m.pmCommands) out += "  zvt-instance " + cmd + "\n";
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// N+1 bad items and listings

std::pair<std::vector<Node>, std::vector<Instance>> computeBadItems(const Container<Node>& nodes,
                                                                    const Container<Instance>& instances) {
  std::vector<Node> bad;
  std::set<int64_t> idxs;
  nodes.forEach([&](int64_t, const Node& n) {
    if (n.offline || !n.failN1) return;
    bad.push_back(n);
    idxs.insert(n.pList.begin(), n.pList.end());
    idxs.insert(n.sList.begin(), n.sList.end());
  });
  std::vector<Instance> insts;
  for (int64_t i : idxs) insts.push_back(find(i, instances));
  return {std::move(bad), std::move(insts)};
}

std::string printNodes(const Container<Node>& nodes, const std::vector<std::string>& fields) {
  std::vector<std::string> fs = expandFields(fields);
  std::vector<std::string> header;
  std::vector<bool> numeric;
  for (const auto& f : fs) {
    auto [h, isNum] = showHeader(f);
    header.push_back(h);
    numeric.push_back(isNum);
  }
  std::vector<const Node*> sorted;
  nodes.forEach([&](int64_t, const Node& n) { sorted.push_back(&n); });
  std::stable_sort(sorted.begin(), sorted.end(), [](const Node* a, const Node* b) { return a->idx < b->idx; });
  std::vector<std::vector<std::string>> rows;
  for (const Node* n : sorted) rows.push_back(list(fs, *n));
  return printTable("", header, rows, numeric);
}

std::string printInsts(const Container<Node>& nodes, const Container<Instance>& instances) {
  std::vector<const Instance*> sorted;
  instances.forEach([&](int64_t, const Instance& i) { sorted.push_back(&i); });
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Instance* a, const Instance* b) { return a->idx < b->idx; });
  std::vector<std::vector<std::string>> rows;
  for (const Instance* i : sorted) {
    const DynUtil& util = i->util();
    int64_t dskGiB = i->dsk >= 0 ? i->dsk / 1024 : -((-i->dsk + 1023) / 1024);
    rows.push_back({isRunning(*i) ? "R" : " ", i->name, find(i->pNode, nodes).name,
                    i->sNode == -1 ? std::string() : find(i->sNode, nodes).name, i->autoBalance ? "Y" : "N",
                    formatPrintf("%3d", i->vcpus), formatPrintf("%5d", i->mem), formatPrintf("%5d", dskGiB),
                    formatPrintf("%5.3f", util.cpuWeight), formatPrintf("%5.3f", util.memWeight),
                    formatPrintf("%5.3f", util.dskWeight), formatPrintf("%5.3f", util.netWeight)});
  }
  return printTable("",
                    {"F", "Name", "Pri_node", "Sec_node", "Auto_bal", "vcpu", "mem", "dsk", "lCpu", "lMem", "lDsk",
                     "lNet"},
                    rows, {false, false, false, false, false, true, true, true, true, true, true, true});
}

}  // namespace corvel::mirdex

namespace corvel {

void ShowTraits<mirdex::AllocDetails>::showsPrec(int prec, const mirdex::AllocDetails& x, std::string& out) {
  if (prec >= 11) out += '(';
  out += "AllocDetails ";
  corvel::showsPrec(11, x.adNodeCount, out);
  out += ' ';
  corvel::showsPrec(11, x.adGroupName, out);
  if (prec >= 11) out += ')';
}

}  // namespace corvel
