// The monitoring overlay: the CPU load that every node's monitoring daemon reports (or that a
// monitoring data file records) refines the dynamic CPU load of the loaded nodes and instances.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/ConstantsBase.hpp"
#include "Corvel/Cpu/Types.hpp"
#include "Corvel/DataCollectors/Types.hpp"
#include "Corvel/Mirdex/Loader.hpp"

namespace corvel::mirdex::mond {

// ---- reports and collectors ---------------------------------------------------------------------

// The CPU load of one node.
struct CPUavgloadReport {
  CPUavgload load;
  friend bool operator==(const CPUavgloadReport&, const CPUavgloadReport&) = default;
};
// The CPU loads of the instances running on one node, by instance name.
struct InstanceCpuReport {
  std::map<std::string, double> loads;
  friend bool operator==(const InstanceCpuReport&, const InstanceCpuReport&) = default;
};
using Report = std::variant<CPUavgloadReport, InstanceCpuReport>;

using NodeReport = std::pair<Node, Report>;
using Containers = std::pair<Container<Node>, Container<Instance>>;

// A collector as the planning tools see it: the report it asks for, how it reads the report's
// data (absent when the data has another form) and how it applies one report per node.
struct DataCollector {
  std::string dName;
  std::optional<DCCategory> dCategory;
  std::function<std::optional<Report>(const DCReport&)> dMkReport;
  std::function<Result<Containers>(const std::vector<NodeReport>&, const Containers&)> dUse;
};

std::optional<Report> cpuLoadReportFromData(const DCReport& report);
std::optional<Report> instanceLoadReportFromData(const DCReport& report);

// Sets each reported node's CPU load and shares it among its primary instances by virtual CPUs.
// A node without used CPUs gives its primaries the load 0.
Result<Containers> applyNodeCpuLoad(const std::vector<NodeReport>& reports, const Containers& cs);
// Sets each instance's reported CPU load (the lowest-indexed node's report wins) and makes each
// node's load the sum of its primaries'; fails when an instance has no reported load.
Result<Containers> applyInstanceCpuLoads(const std::vector<NodeReport>& reports, const Containers& cs);

const DataCollector& cpuLoadCollector();
const DataCollector& xenCpuLoadCollector();

// The text of a monitoring data file: the reports recorded for each node, in file order.
Result<std::vector<std::pair<std::string, std::vector<DCReport>>>> pMonDData(const std::string& text);

// ---- fetching -----------------------------------------------------------------------------------

// Node name to its recorded reports; a node named twice keeps its later reports.
using NodeReportMap = std::map<std::string, std::vector<DCReport>>;

// Where the daemons listen; tests move the port.
// The largest report a monitoring daemon may send; real reports are a few kilobytes.
inline constexpr std::size_t kMonDReportCap = std::size_t{64} << 20;

struct MonDEnv {
  int port = defaultMondPort;
  std::size_t maxReportBytes = kMonDReportCap;
};

// "http://" + host + ":" + port + "/1/report/" + category + "/" + collector name; absent when the
// node name is neither a host name nor an IP address, so that it cannot change the request.
std::optional<std::string> monDReportUrl(const std::string& nodeName, const DataCollector& dc,
                                         int port = defaultMondPort);

std::optional<Report> fetchNodeReport(const MonDEnv& env, const Node& node, const DataCollector& dc);
std::optional<Report> fileNodeReport(const NodeReportMap& reports, const Node& node, const DataCollector& dc);
std::vector<NodeReport> pairNodesWithReports(const Container<Node>& nodes, const std::vector<Report>& reports);

// The containers with the collector's data applied, and whether it was (false after any node
// gave no usable report or the collector refused the reports; warnings say why).
std::tuple<Container<Node>, Container<Instance>, bool> overlayCollector(
    const MonDEnv& env, const Container<Node>& nodes, const Container<Instance>& instances,
    const DataCollector& dc, const std::optional<NodeReportMap>& fileReports);

// The option fields the overlay reads.
struct MonDOptions {
  std::optional<std::string> optMonDFile;
  bool optIgnoreDynu = false;
  bool optMonDXen = false;
};

// The cluster with the chosen collector's data, and whether it was applied. A data file that
// cannot be parsed ends the run; one that cannot be read raises its input/output error.
std::pair<ClusterData, bool> queryAllMonDDCs(const ClusterData& cd, const MonDOptions& opts,
                                             const MonDEnv& env = MonDEnv{});
template <class O>
std::pair<ClusterData, bool> queryAllMonDDCs(const ClusterData& cd, const O& o) {
  return queryAllMonDDCs(cd, MonDOptions{o.optMonDFile, o.optIgnoreDynu, o.optMonDXen});
}

// Puts the overlay into the loader's table of remote sources.
void registerBackend();

}  // namespace corvel::mirdex::mond
