/*
 * Overlays measured CPU load on a loaded cluster, using one monitoring report per node.
 * queryAllMonDDCs picks a collector, and overlayCollector gets each node's report from a file or
 * over HTTP, pairs the reports with the nodes and passes them to the collector's apply function.
 * The overlay is all or nothing: a single missing or unusable report returns the nodes and
 * instances unchanged, with a warning and a false flag.
 */
#include "Corvel/Mirdex/Backend/MonD.hpp"

#include <arpa/inet.h>

#include <set>

#include "Corvel/Constants/Misc.hpp"
#include "Corvel/Curl/Multi.hpp"
#include "Corvel/JSON.hpp"
#include "Corvel/Logging.hpp"
#include "Corvel/Mirdex/Backend/Rapi.hpp"
#include "Corvel/Mirdex/ExtLoader.hpp"
#include "Corvel/Utils.hpp"

namespace corvel::mirdex::mond {

// ---- reports and collectors ---------------------------------------------------------------------

std::optional<Report> cpuLoadReportFromData(const DCReport& report) {
  // A report that does not convert becomes an empty result, which overlayCollector counts as a
  // missing report and so drops the collector's data for the whole cluster.
  auto r = fromJVal<CPUavgload>(report.dcReportData);
  if (r.isBad()) return std::nullopt;
  return Report{CPUavgloadReport{std::move(r).value()}};
}

std::optional<Report> instanceLoadReportFromData(const DCReport& report) {
  // The test must come before asObject, as the data may be any JSON value. The object is read as a
  // map from instance name to load.
  if (!report.dcReportData.isObject()) return std::nullopt;
  auto r = readContainer<std::string, double>(report.dcReportData.asObject());
  if (r.isBad()) return std::nullopt;
  return Report{InstanceCpuReport{std::move(r).value().fromContainer}};
}

namespace {

const char* const figureSource = "monitoring data";

// Works on a copy and replaces the CPU part only, so the other parts of the load keep their
// values.
Node withCpuWeight(const Node& n, double w) {
  Node out = n;
  out.utilLoad.cpuWeight = w;
  return out;
}

Instance withCpuWeight(const Instance& i, double w) {
  Instance out = i;
  DynUtil u = i.util();
  u.cpuWeight = w;
  out.setUtil(u);
  return out;
}

// The pairs' nodes in list order put back under the container's indices in ascending order.
Container<Node> rebuildNodes(const Container<Node>& nodes, const std::vector<Node>& updated) {
  // Keys and nodes are matched by position, so the list must cover the container's nodes in
  // ascending index order. Nodes beyond the shorter of the two would be missing from the result.
  std::vector<std::pair<int64_t, Node>> pairs;
  auto keys = nodes.keys();
  for (size_t i = 0; i < keys.size() && i < updated.size(); ++i) pairs.emplace_back(keys[i], updated[i]);
  return Container<Node>::fromList(pairs);
}

}  // namespace

// Spreads each node's measured total over its primary instances by their virtual CPUs. A node with
// load 6.0 and uCpu 12 gives 0.5 per CPU, so an instance with 4 vcpus gets 2.0. A refused figure
// fails the whole step before any instance is changed.
Result<Containers> applyNodeCpuLoad(const std::vector<NodeReport>& reports, const Containers& cs) {
  std::vector<Node> updated;
  updated.reserve(reports.size());
  for (const auto& [node, report] : reports) {
    const auto* cpu = std::get_if<CPUavgloadReport>(&report);
    if (cpu)
      if (auto refusal = figureRefusal("CPU load", cpu->load.cavCpuTotal))
        return Bad(figureFailure(figureSource, "node '" + node.name + "'", *refusal));
    // A report of another kind leaves the node as it was, and the load it already had is then
    // shared out below.
    updated.push_back(cpu ? withCpuWeight(node, cpu->load.cavCpuTotal) : node);
  }
  Container<Instance> instances = cs.second;
  for (const Node& n : updated) {
    // A node that uses no CPU has nothing to share; its primaries count as idle.
    const double perCpu = n.uCpu == 0 ? 0.0 : n.utilLoad.cpuWeight / static_cast<double>(n.uCpu);
    instances = instances.map([&](const Instance& i) {
      if (i.pNode != n.idx) return i;
      return withCpuWeight(i, perCpu * static_cast<double>(i.vcpus));
    });
  }
  return Ok(Containers{rebuildNodes(cs.first, updated), std::move(instances)});
}

// Works the other way round from applyNodeCpuLoad: loads are given per instance, and a node's load
// is the sum over its instances. Every instance in the cluster must appear in some report, while
// reported names unknown to the cluster are ignored and their figures are not checked.
Result<Containers> applyInstanceCpuLoads(const std::vector<NodeReport>& reports, const Containers& cs) {
  std::map<std::string, double> merged;
  // emplace keeps the first entry for a name. If an earlier report gives an instance 0.5 and a
  // later one 0.8, the result is 0.5.
  for (const auto& [node, report] : reports)
    if (const auto* loads = std::get_if<InstanceCpuReport>(&report))
      for (const auto& [name, load] : loads->loads) merged.emplace(name, load);
  std::set<std::string> missing;
  std::optional<std::string> refused;
  cs.second.forEach([&](int64_t, const Instance& i) {
    auto it = merged.find(i.name);
    if (it == merged.end())
      missing.insert(i.name);
    else if (auto refusal = figureRefusal("CPU load", it->second); refusal && !refused)
      refused = figureFailure(figureSource, "instance '" + i.name + "'", *refusal);
  });
  // Missing names are reported ahead of a refused figure. They come from a set, so the message
  // lists them sorted.
  if (!missing.empty())
    return Bad("No CPU information available for " + showKeyList({missing.begin(), missing.end()}));
  if (refused) return Bad(*refused);
  Container<Instance> instances = cs.second.map([&](const Instance& i) {
    auto it = merged.find(i.name);
    return it == merged.end() ? i : withCpuWeight(i, it->second);
  });
  // Sums over the updated instances, not those in cs, so this must follow the map above. Loads of
  // 0.5 and 1.25 give 1.75, and a node with an empty pList gets 0.
  Container<Node> nodes = cs.first.map([&](const Node& n) {
    double sum = 0.0;
    for (int64_t idx : n.pList)
      if (const Instance* i = instances.lookup(idx)) sum += i->util().get().cpuWeight;
    return withCpuWeight(n, sum);
  });
  return Ok(Containers{std::move(nodes), std::move(instances)});
}

const DataCollector& cpuLoadCollector() {
  // No category is given, so monDReportUrl falls back to the default one.
  static const DataCollector dc{dataCollectorCPULoad, std::nullopt, cpuLoadReportFromData, applyNodeCpuLoad};
  return dc;
}

const DataCollector& xenCpuLoadCollector() {
  static const DataCollector dc{dataCollectorXenCpuLoad, std::nullopt, instanceLoadReportFromData,
                                applyInstanceCpuLoads};
  return dc;
}

// Keeps the entries in file order, including repeated node names. One malformed entry fails the
// whole text.
Result<std::vector<std::pair<std::string, std::vector<DCReport>>>> pMonDData(const std::string& text) {
  auto objs = loadJSArray("Parsing MonD's answer", text);
  if (objs.isBad()) return Bad(objs.error());
  std::vector<std::pair<std::string, std::vector<DCReport>>> out;
  for (const JSObject& o : objs.value()) {
    auto node = tryFromObj<std::string>("Parsing node's name", o, "node");
    if (node.isBad()) return Bad(node.error());
    auto reports = tryFromObj<std::vector<DCReport>>("Parsing node's reports", o, "reports");
    if (reports.isBad()) return Bad(reports.error());
    out.emplace_back(std::move(node).value(), std::move(reports).value());
  }
  return Ok(std::move(out));
}

// ---- fetching -----------------------------------------------------------------------------------

namespace {

// Decides whether a node name may go into a URL unchanged: at most 253 characters in labels of 1
// to 63, with no hyphen at either end of a label. Characters such as '/', ':' or '@', which would
// alter the URL's meaning, are refused. One trailing dot is accepted.
bool isHostName(const std::string& s) {
  if (s.empty() || s.size() > 253) return false;
  size_t label = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '.') {
      // For a leading dot the count is 0 and the test stops there, so s[i - 1] is never read at i
      // = 0.
      if (label == 0 || s[i - 1] == '-') return false;
      label = 0;
      continue;
    }
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
              (c == '-' && label > 0);
    if (!ok || ++label > 63) return false;
  }
  return s.back() != '-';
}

bool isIPv6Literal(const std::string& s) {
  in6_addr addr;
  return inet_pton(AF_INET6, s.c_str(), &addr) == 1;
}

// Bounds for one report request: a daemon that hangs must not stall the whole overlay.
rapi::TransferSettings monDTransfer(const MonDEnv& env) {
  rapi::TransferSettings s;
  s.connectTimeoutSecs = 5;
  s.totalTimeoutSecs = 15;
  s.maxBodyBytes = env.maxReportBytes;
  return s;
}

}  // namespace

std::optional<std::string> monDReportUrl(const std::string& nodeName, const DataCollector& dc, int port) {
  std::string host;
  // A dotted IPv4 address passes as a host name, since digits may form labels. Only IPv6 needs its
  // own case, with brackets that keep its colons apart from the port.
  if (isHostName(nodeName))
    host = nodeName;
  else if (isIPv6Literal(nodeName))
    host = "[" + nodeName + "]";
  else
    return std::nullopt;
  const std::string category = dc.dCategory ? getCategoryName(*dc.dCategory) : mondDefaultCategory;
  return "http://" + host + ":" + std::to_string(port) + "/" + std::to_string(mondLatestApiVersion) + "/report/" +
         category + "/" + dc.dName;
}

std::optional<Report> fetchNodeReport(const MonDEnv& env, const Node& node, const DataCollector& dc) {
  auto url = monDReportUrl(node.name, dc, env.port);
  if (!url) {
    logWarning("Not asking node " + show(node.name) + " for DC " + dc.dName +
               ": its name is neither a host name nor an IP address");
    return std::nullopt;
  }
  auto body = rapi::httpGet(*url, monDTransfer(env));
  // The oversized reply is recognised by comparing error values, so the limit used here must be
  // the one monDTransfer put into the settings.
  if (body.isBad() && body.error() == replyTooLarge(env.maxReportBytes)) {
    logWarning("Report of node's " + node.name + " MonD for DC " + dc.dName + " is larger than " +
               std::to_string(env.maxReportBytes) + " bytes");
    return std::nullopt;
  }
  if (body.isBad()) {
    logWarning("Failed to contact node's " + node.name + " MonD for DC " + dc.dName);
    return std::nullopt;
  }
  auto value = parseJSON(body.value());
  // Malformed JSON gives no warning of its own; only the summary in overlayCollector shows that a
  // report was lost.
  if (value.isBad()) return std::nullopt;
  auto envelope = readJSON<DCReport>(value.value());
  if (envelope.isBad()) return std::nullopt;
  return dc.dMkReport(envelope.value());
}

std::optional<Report> fileNodeReport(const NodeReportMap& reports, const Node& node, const DataCollector& dc) {
  auto it = reports.find(node.name);
  if (it == reports.end()) return std::nullopt;
  // Only the first report with the collector's name counts. If it cannot be converted, later ones
  // are not tried.
  for (const DCReport& r : it->second)
    if (r.dcReportName == dc.dName) return dc.dMkReport(r);
  return std::nullopt;
}

// Pairs by position alone, which is right only when no node's report was skipped. overlayCollector
// ensures this by returning early on any gap.
std::vector<NodeReport> pairNodesWithReports(const Container<Node>& nodes, const std::vector<Report>& reports) {
  std::vector<NodeReport> out;
  size_t i = 0;
  nodes.forEach([&](int64_t, const Node& n) {
    if (i < reports.size()) out.emplace_back(n, reports[i++]);
  });
  return out;
}

std::tuple<Container<Node>, Container<Instance>, bool> overlayCollector(
    const MonDEnv& env, const Container<Node>& nodes, const Container<Instance>& instances,
    const DataCollector& dc, const std::optional<NodeReportMap>& fileReports) {
  std::vector<Report> reports;
  bool all = true;
  // The loop goes on after a failure, so each node that cannot be contacted gets its own warning.
  // Nodes are asked one after another, so waiting times add up.
  nodes.forEach([&](int64_t, const Node& n) {
    auto r = fileReports ? fileNodeReport(*fileReports, n, dc) : fetchNodeReport(env, n, dc);
    if (r)
      reports.push_back(std::move(*r));
    else
      all = false;
  });
  if (!all) {
    logWarning("Didn't receive an answer by all MonDs, " + dc.dName + "'s data will be ignored.");
    return {nodes, instances, false};
  }
  auto used = dc.dUse(pairNodesWithReports(nodes, reports), Containers{nodes, instances});
  if (used.isBad()) {
    logWarning(used.error());
    return {nodes, instances, false};
  }
  return {used.value().first, used.value().second, true};
}

std::pair<ClusterData, bool> queryAllMonDDCs(const ClusterData& cd, const MonDOptions& opts, const MonDEnv& env) {
  std::optional<NodeReportMap> fileReports;
  if (opts.optMonDFile) {
    // Parsed before optIgnoreDynu is looked at, so a malformed file is reported even when dynamic
    // data is to be ignored.
    auto parsed = exitIfBad("can't parse MonD data", pMonDData(readWholeFile(*opts.optMonDFile)));
    NodeReportMap m;
    // When a node occurs twice in the file, its last entry replaces the earlier one.
    for (auto& [name, reports] : parsed) m.insert_or_assign(name, std::move(reports));
    fileReports = std::move(m);
  }
  // Returns true because nothing was asked for and so nothing is missing.
  if (opts.optIgnoreDynu) return {cd, true};
  const DataCollector& dc = opts.optMonDXen ? xenCpuLoadCollector() : cpuLoadCollector();
  auto [nodes, instances, complete] = overlayCollector(env, cd.cdNodes, cd.cdInstances, dc, fileReports);
  ClusterData out = cd;
  out.cdNodes = std::move(nodes);
  out.cdInstances = std::move(instances);
  return {std::move(out), complete};
}

void registerBackend() {
  // The options are filled in declared order, file before ignoreDynu, unlike the parameters. The
  // environment is left to its default argument.
  remoteBackends().monitoring = [](const ClusterData& cd, bool ignoreDynu, const std::optional<std::string>& file,
                                   bool xen) { return queryAllMonDDCs(cd, MonDOptions{file, ignoreDynu, xen}); };
}

}  // namespace corvel::mirdex::mond
