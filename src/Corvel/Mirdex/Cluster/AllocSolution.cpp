/*
 * Turns the failures and log of an allocation search into counts and text, and settles the
 * instance indices in a chosen placement's nodes. Failure lists pass through FailureCounter into
 * one pair per mode, from which failureSummary writes the text that describeSolutionParts builds
 * into a solution's line. annotateSolution puts that line at the front of the solution's log, and
 * describeGroupOutcome prefixes log lines with their group.
 */
#include "Corvel/Mirdex/Cluster/AllocSolution.hpp"

#include "Corvel/Show.hpp"
#include "Corvel/Utils.hpp"

namespace corvel::mirdex {

namespace {

// With n = 7, {3, -1} becomes {3, 7}; a list without negatives comes back as it was given.
IndexList replaceNegative(const IndexList& l, int64_t n) {
  std::vector<int64_t> v = l.toVector();
  bool any = false;
  for (int64_t& x : v)
    if (x < 0) {
      x = n;
      any = true;
    }
  return any ? IndexList(v) : l;
}

// A mode's position here is its slot in FailureCounter's counts_, so both arrays must keep the
// same length.
constexpr std::array<FailMode, 9> allFailModes{FailMode::FailMem,      FailMode::FailDisk,      FailMode::FailCPU,
                                               FailMode::FailN1,       FailMode::FailTags,      FailMode::FailMig,
                                               FailMode::FailDiskCount, FailMode::FailSpindles, FailMode::FailInternal};

}  // namespace

Container<Node> extractNodes(const Container<Node>& candNodeList, const std::vector<Node>& candNodes, int64_t n) {
  Container<Node> out = candNodeList;
  for (const Node& used : candNodes) {
    // Only the index of the changed node is used; the record itself comes from the list.
    Node stored = out.at(used.idx);
    stored.pList = replaceNegative(stored.pList, n);
    stored.sList = replaceNegative(stored.sList, n);
    out = out.insert(used.idx, std::move(stored));
  }
  return out;
}

void FailureCounter::add(FailMode m, int64_t n) {
  const auto at = std::find(allFailModes.begin(), allFailModes.end(), m);
  // A mode absent from allFailModes is not counted.
  if (at != allFailModes.end()) counts_[static_cast<size_t>(at - allFailModes.begin())] += n;
}

std::vector<std::pair<FailMode, int64_t>> FailureCounter::summary() const {
  std::vector<std::pair<FailMode, int64_t>> out;
  out.reserve(allFailModes.size());
  for (size_t i = 0; i < allFailModes.size(); ++i) out.emplace_back(allFailModes[i], counts_[i]);
  return out;
}

std::vector<std::pair<FailMode, int64_t>> collapseFailures(const std::vector<FailMode>& failures) {
  // One pass: a full pair search lists a failure per node pair.
  FailureCounter c;
  for (FailMode m : failures) c.add(m);
  return c.summary();
}

std::string failureSummary(const std::vector<FailMode>& failures) {
  std::string out;
  for (const auto& [m, c] : collapseFailures(failures)) {
    // The counts include modes that never occurred; an empty failure list thus gives an empty
    // string.
    if (c <= 0) continue;
    if (!out.empty()) out += ", ";
    out += formatPrintf("%s: %d", show(m), c);
  }
  return out;
}

std::string describeSolutionParts(const std::optional<std::string>& score, const std::vector<std::string>& nodeNames,
                                  int64_t allocs, const std::vector<FailMode>& failures) {
  // Without a score, allocs and nodeNames are ignored.
  if (!score) {
    return "No valid allocation solutions, failure reasons: " +
           (failures.empty() ? std::string("unknown reasons") : failureSummary(failures));
  }
  std::string names;
  for (size_t i = 0; i < nodeNames.size(); ++i) names += (i ? "/" : "") + nodeNames[i];
  // Failures {FailMem, FailN1, FailN1} read as "failures 3 (FailMem: 1, FailN1: 2)".
  return formatPrintf("score: %s, successes %d, failures %d (%s) for node(s) %s", *score, allocs,
                      static_cast<int64_t>(failures.size()), failureSummary(failures), names);
}

std::string formatMetrics(double score) { return formatPrintf("%.8f", score); }

// Each call adds another line, so annotating twice describes the solution twice.
AllocSolution annotateSolution(AllocSolution sol) {
  return genericAnnotateSolution([](double s) { return formatMetrics(s); }, std::move(sol));
}

std::vector<std::string> describeGroupOutcome(const Group& g, const Result<std::vector<std::string>>& logOrError) {
  // An error gives one line without the policy, while an empty log gives no lines.
  if (logOrError.isBad()) return {formatPrintf("Group %s: error %s", g.name, logOrError.error())};
  std::vector<std::string> out;
  const std::string policy = allocPolicyToRaw(g.allocPolicy);
  for (const auto& line : logOrError.value()) out.push_back(formatPrintf("Group %s (%s): %s", g.name, policy, line));
  return out;
}

}  // namespace corvel::mirdex
