/*
 * Turns short textual cluster descriptions into a planning model with groups and nodes but no
 * instances or cluster tags. parseData first parses every specification through parseSimSpec, then
 * makes one group per specification and fills a single node list that runs across the groups. A
 * group's nodes are copies of one template, changed only in name, alias, index and master flag.
 * The result passes through checkFigures, which gets a callback that maps a node index back to the
 * integers its specification gave.
 */
#include "Corvel/Mirdex/Backend/Simu.hpp"

#include <algorithm>
#include <iterator>
#include <memory>
#include <map>

#include "Corvel/Utils.hpp"

namespace corvel::mirdex::simu {

namespace {

// Tries the full policy name first and the one-letter form only when that fails, so a refusal
// carries both errors.
Result<AllocPolicy> readPolicy(const std::string& section) {
  auto full = allocPolicyFromRaw(section);
  if (full.isOk()) return full;
  if (section == "p") return Ok(AllocPolicy::AllocPreferred);
  if (section == "a") return Ok(AllocPolicy::AllocLastResort);
  if (section == "u") return Ok(AllocPolicy::AllocUnallocable);
  return Bad(full.error() + "; Cannot parse AllocPolicy abbreviation '" + section + "'");
}

}  // namespace

Result<SimSpec> parseSimSpec(const std::string& spec, std::vector<std::string> sections) {
  // The two defaults cascade: five sections gain "1" and then "False", while six gain only
  // "False". Being text, they go through the same parsing below as given values. Four sections or
  // eight match neither step and are refused with their own count.
  if (sections.size() == 5) sections.push_back("1");
  if (sections.size() == 6) sections.push_back("False");
  if (sections.size() != 7)
    return Bad(formatPrintf("Invalid cluster specification, expected 6 comma-separated sections (allocation "
                            "policy, node count, disk size, memory size, number of CPUs, spindles) but got %d: '%s'",
                            sections.size(), spec));
  auto policy = readPolicy(sections[0]);
  if (policy.isBad()) return Bad(policy.error());
  auto count = tryRead<int64_t>("node count", sections[1]);
  if (count.isBad()) return Bad(count.error());
  // The limit holds for each specification separately, and is checked here before any node is
  // allocated.
  if (count.value() > maxSimulatedNodes)
    return Bad(formatPrintf("node count %d in '%s' is above the limit of %d nodes per simulated node group",
                            count.value(), spec, maxSimulatedNodes));
  auto disk = annotateResult("disk size", parseUnit(sections[2]));
  if (disk.isBad()) return Bad(disk.error());
  auto memory = annotateResult("memory size", parseUnit(sections[3]));
  if (memory.isBad()) return Bad(memory.error());
  auto cpus = tryRead<int64_t>("cpu count", sections[4]);
  if (cpus.isBad()) return Bad(cpus.error());
  auto spindles = tryRead<int64_t>("spindles", sections[5]);
  if (spindles.isBad()) return Bad(spindles.error());
  auto excl = tryRead<bool>("exclusive storage", sections[6]);
  if (excl.isBad()) return Bad(excl.error());
  return Ok(SimSpec{policy.value(), count.value(), disk.value(), memory.value(), cpus.value(), spindles.value(),
                    excl.value()});
}

namespace {

Group simGroup(int64_t groupNumber, const SimSpec& spec) {
  return setIdx(create(formatPrintf("group-%02d", groupNumber), formatPrintf("fake-uuid-%02d", groupNumber),
                       spec.policy, {}, defIPolicy, {}),
                groupNumber);
}

// What create gives for every node of the group: only the name and alias depend on the node.
Node simNodeTemplate(int64_t groupNumber, const SimSpec& spec) {
  // Free memory and free disk start equal to their totals, as no instance uses any of them.
  return create(std::string(), static_cast<double>(spec.memory), 0, spec.memory, static_cast<double>(spec.disk),
                spec.disk, static_cast<double>(spec.cpus), 1, false, spec.spindles, 0, groupNumber, spec.exclStorage);
}

// n as "%0*d" of width w prints it (n >= 0), appended to out.
void appendPadded(std::string& out, int64_t n, size_t w) {
  // Digits are collected lowest first and then emitted backwards. A 64-bit value has at most 19
  // digits, so the buffer suffices. With width 3, 7 becomes "007" and 1234 stays "1234"; the do
  // loop makes 0 yield one digit before padding.
  char buf[24];
  size_t len = 0;
  do {
    buf[len++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  for (size_t i = len; i < w; ++i) out += '0';
  while (len > 0) out += buf[--len];
}

// Must give the same text as the "node-%02d-%03d" format in buildSimGroup: group 1, node 12 is
// "node-01-012".
std::string simNodeName(int64_t groupNumber, int64_t j) {
  std::string name = "node-";
  appendPadded(name, groupNumber, 2);
  name += '-';
  appendPadded(name, j, 3);
  return name;
}

}  // namespace

Result<std::pair<Group, std::vector<Node>>> buildSimGroup(int64_t groupNumber, const SimSpec& spec) {
  Group g = simGroup(groupNumber, spec);
  std::vector<Node> nodes;
  for (int64_t j = 1; j <= spec.nodeCount; ++j) {
    Node n = create(formatPrintf("node-%02d-%03d", groupNumber, j), static_cast<double>(spec.memory), 0,
                    spec.memory, static_cast<double>(spec.disk), spec.disk, static_cast<double>(spec.cpus), 1, false,
                    spec.spindles, 0, groupNumber, spec.exclStorage);
    nodes.push_back(setMaster(n, groupNumber == 1 && j == 1));
  }
  return Ok(std::make_pair(std::move(g), std::move(nodes)));
}

Result<ClusterData> parseData(const std::vector<std::string>& specs) {
  std::vector<std::pair<int64_t, Group>> groups;
  // Built as buildSimGroup builds them, from one template per group: a node is a copy with its own
  // name, index and master flag, made once in place, as simulated clusters run to 100,000 nodes.
  // Every node is a mutable object, so the loader may complete the nodes in place (see
  // mergeMutableDataMissing).
  std::vector<std::pair<int64_t, Container<Node>::Ptr>> nodes;
  // Each group's specification by the index of its first node, for refusals to quote the integers given.
  std::map<int64_t, SimSpec> byFirstNode;
  int64_t groupNumber = 0;
  // Parsing everything first means a bad last specification is refused before any node is built,
  // and gives the total to reserve.
  std::vector<SimSpec> parsedSpecs;
  for (const auto& spec : specs) {
    auto parsed = parseSimSpec(spec, sepSplit(',', spec));
    if (parsed.isBad()) return Bad(parsed.error());
    parsedSpecs.push_back(parsed.value());
  }
  size_t total = 0;
  // A negative count adds nothing here; cast directly to size_t it would become a huge
  // reservation.
  for (const SimSpec& s : parsedSpecs) total += static_cast<size_t>(std::max<int64_t>(s.nodeCount, 0));
  nodes.reserve(total);
  for (const SimSpec& spec : parsedSpecs) {
    ++groupNumber;
    // Must run before this group's nodes are appended, while the list size plus one is still the
    // first index.
    byFirstNode.emplace(static_cast<int64_t>(nodes.size()) + 1, spec);
    groups.emplace_back(groupNumber, simGroup(groupNumber, spec));
    const Node model = simNodeTemplate(groupNumber, spec);
    for (int64_t j = 1; j <= spec.nodeCount; ++j) {
      auto n = std::make_shared<Node>(model);
      n->name = simNodeName(groupNumber, j);
      // The template was created with an empty name, so the alias has to be set along with it.
      n->alias = n->name;
      n->isMaster = groupNumber == 1 && j == 1;
      // Counts across groups and rises by one per node, which keeps the list in the ascending
      // order fromSorted is given.
      const int64_t idx = static_cast<int64_t>(nodes.size()) + 1;
      n->idx = idx;
      nodes.emplace_back(idx, std::move(n));
    }
  }
  ClusterData cd{Container<Group>::fromList(groups), Container<Node>::fromSorted(nodes), {}, {}, defIPolicy};
  auto written = [&](FigureOwner owner, int64_t index, std::string_view field) -> std::optional<JSNumber> {
    // Finds the last group starting at or before the index. With groups of 3 and 2 nodes the keys
    // are 1 and 4: index 3 stops at key 4 and steps back to 1, index 5 reaches the end and steps
    // back to 4.
    auto it = byFirstNode.upper_bound(index);
    // Only node figures come from a specification; the begin test also keeps std::prev valid.
    if (owner != FigureOwner::Node || it == byFirstNode.begin()) return std::nullopt;
    const SimSpec& spec = std::prev(it)->second;
    return JSNumber::fromInt(field == figTotalMemory ? spec.memory : field == figTotalDisk ? spec.disk : spec.cpus);
  };
  return checkFigures("simulated cluster", std::move(cd), written);
}

Result<ClusterData> loadData(const std::vector<std::string>& specs) { return parseData(specs); }

}  // namespace corvel::mirdex::simu
