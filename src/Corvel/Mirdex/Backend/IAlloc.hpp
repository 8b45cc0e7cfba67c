// The allocator plug-in's request document: one JSON object describing the cluster (node groups,
// nodes, instances, cluster tags, hypervisors) and one placement request.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/JSON.hpp"
#include "Corvel/Mirdex/Loader.hpp"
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
// A relocation's answer: the names of the nodes it moved the instance to.
Result<AnswerParts> formatRelocation(const Container<Node>& nodes, const Container<Instance>& instances,
                                     const std::vector<int64_t>& nodeIndices);

}  // namespace corvel::mirdex::ialloc
