#include "Corvel/Mirdex/Backend/Simu.hpp"

#include <iterator>
#include <map>

#include "Corvel/Utils.hpp"

namespace corvel::mirdex::simu {

namespace {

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

Result<std::pair<Group, std::vector<Node>>> buildSimGroup(int64_t groupNumber, const SimSpec& spec) {
  Group g = setIdx(create(formatPrintf("group-%02d", groupNumber), formatPrintf("fake-uuid-%02d", groupNumber),
                          spec.policy, {}, defIPolicy, {}),
                   groupNumber);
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
  std::vector<std::pair<int64_t, Node>> nodes;
  // Each group's specification by the index of its first node, for refusals to quote the integers given.
  std::map<int64_t, SimSpec> byFirstNode;
  int64_t groupNumber = 0;
  for (const auto& spec : specs) {
    ++groupNumber;
    auto parsed = parseSimSpec(spec, sepSplit(',', spec));
    if (parsed.isBad()) return Bad(parsed.error());
    byFirstNode.emplace(static_cast<int64_t>(nodes.size()) + 1, parsed.value());
    auto built = buildSimGroup(groupNumber, parsed.value());
    if (built.isBad()) return Bad(built.error());
    groups.emplace_back(groupNumber, built.value().first);
    for (const auto& n : built.value().second) {
      int64_t idx = static_cast<int64_t>(nodes.size()) + 1;
      nodes.emplace_back(idx, setIdx(n, idx));
    }
  }
  ClusterData cd{Container<Group>::fromList(groups), Container<Node>::fromList(nodes), {}, {}, defIPolicy};
  auto written = [&](FigureOwner owner, int64_t index, std::string_view field) -> std::optional<JSNumber> {
    auto it = byFirstNode.upper_bound(index);
    if (owner != FigureOwner::Node || it == byFirstNode.begin()) return std::nullopt;
    const SimSpec& spec = std::prev(it)->second;
    return JSNumber::fromInt(field == figTotalMemory ? spec.memory : field == figTotalDisk ? spec.disk : spec.cpus);
  };
  return checkFigures("simulated cluster", std::move(cd), written);
}

Result<ClusterData> loadData(const std::vector<std::string>& specs) { return parseData(specs); }

}  // namespace corvel::mirdex::simu
