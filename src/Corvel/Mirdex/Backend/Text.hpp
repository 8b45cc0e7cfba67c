// The text state file: a plain-text snapshot of a cluster (node groups, nodes, instances, cluster
// tags, instance policies), its reader and its writer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/Mirdex/Loader.hpp"

namespace corvel::mirdex::text {

// ---- writer ----

inline constexpr char iSpecsSeparator = ';';

std::string serializeGroup(const Group& g);
std::string serializeNode(const Container<Group>& groups, const Node& n);
std::string serializeNodes(const Container<Group>& groups, const Container<Node>& nodes);
std::string serializeInstance(const Container<Node>& nodes, const Instance& i);
std::string serializeInstances(const Container<Node>& nodes, const Container<Instance>& instances);
std::string serializeISpec(const ISpec& s);
std::string serializeMultipleMinMaxISpecs(const std::vector<MinMaxISpecs>& specs);
std::string serializeIPolicy(const std::string& owner, const IPolicy& p);

// The whole file. The format has no escapes, so a name, tag or value that the reader would take
// apart (a "|" or a line feed anywhere, a "," inside a list element, an empty cluster tag, a list
// of one empty element) is refused, naming the object, instead of being written ambiguously.
Result<std::string> serializeCluster(const ClusterData& cd);

// ---- reader ----

// Input quoted in a message, cut to its first few hundred bytes (at a character's start, followed by
// "..."): a wrong file's first line can be a hundred megabytes.
inline constexpr std::size_t quotedInputLimit = 300;
std::string quotedInput(std::string_view text);
// tryRead, with the name and the text cut in its refusal (for int64_t and double).
template <class T>
Result<T> readField(const std::string& name, const std::string& text);

Result<std::pair<std::string, Group>> loadGroup(const std::vector<std::string>& fields);
Result<std::pair<std::string, Node>> loadNode(const NameIndex& groups, const std::vector<std::string>& fields);
Result<std::pair<std::string, Instance>> loadInst(const NameIndex& nodes, const std::vector<std::string>& fields);
Result<ISpec> loadISpec(const std::string& name, const std::vector<std::string>& fields);
Result<std::vector<MinMaxISpecs>> loadMultipleMinMaxISpecs(const std::string& owner,
                                                           const std::vector<std::string>& specs);
Result<std::pair<std::string, IPolicy>> loadIPolicy(const std::vector<std::string>& fields);

template <class T>
Result<std::vector<std::pair<T, T>>> breakISpecsPairs(const std::string& owner, const std::vector<T>& items) {
  if (items.size() % 2 != 0) return Bad("Odd number of min/max specs for " + owner);
  std::vector<std::pair<T, T>> pairs;
  for (size_t i = 0; i < items.size(); i += 2) pairs.emplace_back(items[i], items[i + 1]);
  return Ok(std::move(pairs));
}

// The whole document. Repeated group UUIDs, node names or instance names are refused: the later
// element would shadow the earlier one while both still counted for capacity.
// Every node and instance it gives is a mutable object that nothing else holds (see
// mergeMutableDataMissing).
Result<ClusterData> parseData(const std::string& content);
// Reads the named file ("-" is a file name like any other); an unreadable file raises an IOError.
Result<ClusterData> loadData(const std::string& path);

}  // namespace corvel::mirdex::text
