// The allocator plug-in's request document: one JSON object describing the cluster (node groups,
// nodes, instances, cluster tags, hypervisors) and one placement request; and the answer to it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/JSON.hpp"
#include "Corvel/Mirdex/AlgorithmParams.hpp"
#include "Corvel/Mirdex/Cluster/AllocSolution.hpp"
#include "Corvel/Mirdex/Cluster/Evacuate.hpp"
#include "Corvel/Mirdex/Loader.hpp"
#include "Corvel/Show.hpp"
#include "Corvel/Utils/ClockTime.hpp"

namespace corvel::mirdex::ialloc {

// ---- records of the document ----

Result<std::pair<std::string, Group>> parseGroupEntry(const std::string& uuid, const JSValue& v);
Result<std::pair<std::string, Node>> parseNodeEntry(const NameIndex& groups, const std::string& name,
                                                    const JSValue& v);
// An instance's own keys; its primary and secondary node are 0 until the entry sets them.
Result<std::pair<std::string, Instance>> parseInstanceBase(const std::string& name, const JSObject& o);
Result<Nic> parseNic(const std::string& instName, const JSObject& o);
Result<std::pair<std::string, Instance>> parseInstanceEntry(const NameIndex& nodes, const std::string& name,
                                                            const JSValue& v);

// ---- the whole document ----

// A request together with the unaccounted-resources warnings found in its cluster.
struct ParsedRequest {
  Request request;
  std::vector<std::string> warnings;
};

// Every malformed document gives the failure that ends the run.
Result<ParsedRequest> parseRequest(const std::string& text, int64_t staticKvmNodeMemory, const ClockTime& now);

// Reads the document from the path ("-" for standard input), shows the warnings and returns the
// request; a malformed document ends the run with "Error: " and the message, an unreadable file
// raises an IOError.
Request readRequest(const std::string& path, int64_t staticKvmNodeMemory);
// The request's cluster as a cluster source.
Result<ClusterData> loadData(const std::string& path, int64_t staticKvmNodeMemory);

// ---- answers ----

// What a request that succeeded yields before the answer is written.
struct AnswerParts {
  std::string info;
  JSValue result;
  Container<Node> nodes;
  Container<Instance> instances;
};

// The containers after a successful request, and the answer text ("success", "info", "result").
using IAllocAnswer = std::pair<std::optional<std::pair<Container<Node>, Container<Instance>>>, std::string>;

IAllocAnswer formatIAllocResult(const Result<AnswerParts>& parts);

// Runs the algorithm of the request's kind on the request's cluster and renders the answer. A
// request that cannot be met is an answer with "success" false, never an ended run.
IAllocAnswer runIAllocator(const AlgorithmOptions& opts, const Request& request);
// The same for a request on dedicated node groups, placed by the lost-allocations metric; only
// allocation requests are answered.
IAllocAnswer runDedicatedAllocation(const AlgorithmOptions& opts, const Request& request);
// The answer parts of a request, or its failure message.
Result<AnswerParts> answerRequest(const AlgorithmOptions& opts, const Request& request);

// Lines as the answers join them: separated by ", ".
std::string joinLines(const std::vector<std::string>& lines);
// A JSON array of the nodes' names, in order.
JSValue nodeNameArray(const std::vector<Node>& nodes);

// An allocation's answer: the best candidate's nodes, primary first; without a candidate the
// description lines are the failure.
template <class S>
Result<AnswerParts> formatAllocate(const Container<Instance>& instances, const std::optional<AllocCandidateT<S>>& best,
                                   const std::vector<std::string>& lines) {
  std::string info = joinLines(lines);
  if (!best) return Bad(std::move(info));
  return Ok(AnswerParts{std::move(info), nodeNameArray(best->candNodes), best->candNodeList,
                        instances.insert(best->candInstance.idx, best->candInstance)});
}

// A multi-allocation's answer from its requests in their order: [allocated, failed]. It always
// succeeds, even when no instance could be placed.
Result<AnswerParts> formatNamedAllocations(const Container<Node>& nodes, const Container<Instance>& instances,
                                           const std::vector<NamedAllocation>& requests);
// The same from the pairs of allocList (newest first).
template <class S>
Result<AnswerParts> formatMultiAlloc(const Container<Node>& nodes, const Container<Instance>& instances,
                                     const std::vector<std::pair<Instance, GenericAllocSolution<S>>>& pairs) {
  std::vector<NamedAllocation> named;
  named.reserve(pairs.size());
  for (auto it = pairs.rbegin(); it != pairs.rend(); ++it) named.push_back(namedAllocation(it->first, it->second));
  return formatNamedAllocations(nodes, instances, named);
}

// A secondary allocation's answer: the new secondary's name, as a string.
Result<AnswerParts> formatSecondary(const Container<Instance>& instances, const AllocSolution& sol);

// Moves a mirrored instance off the one node it must leave (its secondary when internally
// mirrored, its primary otherwise); the node list is the instance's new node (or nodes).
Result<std::tuple<Container<Node>, Container<Instance>, std::vector<int64_t>>> processRelocate(
    const AlgorithmOptions& opts, const Container<Group>& groups, const Container<Node>& nodes,
    const Container<Instance>& instances, int64_t idx, int64_t requiredNodes, const std::vector<int64_t>& exclNodes);
// A relocation's answer: the names of the nodes it moved the instance to.
Result<AnswerParts> formatRelocation(const Container<Node>& nodes, const Container<Instance>& instances,
                                     const std::vector<int64_t>& nodeIndices);
// An evacuation's or group change's answer: [moved, failed, jobs], names taken from the request's
// containers. It always succeeds; each instance that could not move is an entry of failed.
Result<AnswerParts> formatEvacuation(const Container<Group>& groups, const Container<Node>& nodes,
                                     const Container<Instance>& instances, const Container<Node>& newNodes,
                                     const Container<Instance>& newInstances, const EvacSolution& sol);

}  // namespace corvel::mirdex::ialloc
