#include "Corvel/Mirdex/ExtLoader.hpp"

#include <algorithm>
#include <iostream>
#include <string_view>

#include "Corvel/Mirdex/Backend/IAlloc.hpp"
#include "Corvel/Mirdex/Backend/Simu.hpp"
#include "Corvel/Mirdex/Backend/Text.hpp"
#include "Corvel/Utils.hpp"
#include "Corvel/Utils/Atomic.hpp"
#include "Corvel/Utils/IoError.hpp"
#include "Corvel/Utils/Time.hpp"

namespace corvel::mirdex {

RemoteBackends& remoteBackends() {
  static RemoteBackends backends;
  return backends;
}

Result<std::pair<std::string, DynUtil>> readUtilisationLine(std::string_view line) {
  // A wrong file's one line can be a hundred megabytes: it is counted before it is cut (five
  // fields are four blanks), and the refusals quote only its start.
  if (std::count(line.begin(), line.end(), ' ') != 4) return Bad("Cannot parse line " + text::quotedInput(line));
  auto fields = sepSplit(' ', line);
  const std::string& name = fields[0];
  double w[4];
  for (int i = 0; i < 4; ++i) {
    auto r = text::readField<double>(name, fields[i + 1]);
    if (r.isBad()) return Bad(r.error());
    w[i] = r.value();
  }
  return Ok(std::make_pair(name, DynUtil{w[0], w[1], w[2], w[3]}));
}

Result<ClusterData> guardLoadIo(const std::function<Result<ClusterData>()>& action) { return liftIO(action); }

namespace {

const std::string kLoadFailed = "failed to load data, aborting";

// `mutableNodes` tells whether the source made every node as a mutable object, `mutableInstances`
// every instance.
Result<ClusterData> runSource(const LoadOptions& o, bool& mutableNodes, bool& mutableInstances) {
  mutableNodes = false;
  mutableInstances = false;
  if (!o.optMaster.empty())
    return guardLoadIo([&]() -> Result<ClusterData> {
      if (!remoteBackends().rapi) return Bad("the remote HTTP interface backend (-m) is not available");
      return remoteBackends().rapi(o.optMaster);
    });
  if (o.optLuxi)
    return guardLoadIo([&]() -> Result<ClusterData> {
      if (!remoteBackends().luxi) return Bad("the query socket backend (-L) is not available");
      return remoteBackends().luxi(*o.optLuxi);
    });
  if (!o.optNodeSim.empty()) {
    mutableNodes = true;
    return simu::parseData(o.optNodeSim);
  }
  if (o.optDataFile) {
    mutableNodes = mutableInstances = true;
    return guardLoadIo([&] { return text::loadData(*o.optDataFile); });
  }
  if (o.optIAllocSrc) return guardLoadIo([&] { return ialloc::loadData(*o.optIAllocSrc, 0); });
  return Bad("No backend selected! Exiting.");
}

}  // namespace

Result<LoadedCluster> loadExternalDataResult(const LoadOptions& o, const std::function<ClockTime()>& clock) {
  int sources = (!o.optMaster.empty() ? 1 : 0) + (o.optLuxi ? 1 : 0) + (o.optDataFile ? 1 : 0);
  if (sources > 1) return Bad("Only one of the rapi, luxi, and data files options should be given.");

  std::vector<std::pair<std::string, DynUtil>> utilisation;
  if (o.optDynuFile) {
    const std::string& path = *o.optDynuFile;
    auto content = liftIO([&] { return readWholeFile(path); });
    if (content.isBad()) return Bad(content.error());
    // The lines as views of the content: a final line feed starts no further line.
    const std::string_view all = content.value();
    for (std::size_t start = 0; start < all.size();) {
      const std::size_t end = std::min(all.find('\n', start), all.size());
      auto entry = readUtilisationLine(all.substr(start, end - start));
      start = end + 1;
      if (entry.isBad()) return Bad("can't parse utilisation data: " + path + ": " + entry.error());
      utilisation.push_back(std::move(entry).value());
    }
  }

  // A negative node count gives a group without nodes, like 0, but is most likely mistyped: the
  // run goes on (and may end without online nodes), and the user is told which count it was.
  std::vector<std::string> notices;
  if (o.optMaster.empty() && !o.optLuxi)
    for (const auto& spec : o.optNodeSim) {
      auto parsed = simu::parseSimSpec(spec, sepSplit(',', spec));
      if (parsed.isOk() && parsed.value().nodeCount < 0)
        notices.push_back(formatPrintf("node count %d in '%s' is negative: its group has no nodes",
                                       parsed.value().nodeCount, spec));
    }

  bool mutableNodes = false, mutableInstances = false;
  auto loaded = runSource(o, mutableNodes, mutableInstances);
  ClockTime now = clock();
  if (loaded.isBad()) return Bad(kLoadFailed + ": " + loaded.error());
  ClusterData raw = std::move(loaded).value();
  if (o.optIgnoreDynu) {
    // The instances it changes are made anew, as read-only objects.
    raw = clearDynUData(raw);
    mutableInstances = false;
    utilisation.clear();
  }
  std::vector<std::string> exTags;
  if (o.optExTags)
    for (const auto& t : *o.optExTags) exTags.push_back(t + ":");
  if (!o.optMonD) {
    // Nothing comes between the merge and the unaccounted resources (and without monitoring data
    // none is missing): one pass makes each node once.
    // A simulated or read cluster's nodes (and a read one's instances) are completed in place: the
    // loaded cluster is not read again.
    auto merged = mutableNodes ? mergeMutableDataMissing(utilisation, exTags, o.optSelInst, o.optExInst, now,
                                                         std::move(raw), o.optStaticKvmNodeMemory, mutableInstances)
                               : mergeDataMissing(utilisation, exTags, o.optSelInst, o.optExInst, now, raw,
                                                  o.optStaticKvmNodeMemory);
    if (merged.isBad()) return Bad(kLoadFailed + ": " + merged.error());
    auto [warnings, data] = std::move(merged).value();
    if (o.optVerbose == 0) warnings.clear();
    return Ok(LoadedCluster{std::move(data), std::move(warnings), std::move(notices)});
  }
  auto merged = mergeData(utilisation, exTags, o.optSelInst, o.optExInst, now, raw);
  if (merged.isBad()) return Bad(kLoadFailed + ": " + merged.error());
  ClusterData data = std::move(merged).value();

  bool complete = true;
  if (o.optMonD) {
    if (!remoteBackends().monitoring) return Bad(std::string("the monitoring data backend (--mond) is not available"));
    // A monitoring data file that cannot be read is an error like any other.
    auto overlaid =
        liftIO([&] { return remoteBackends().monitoring(data, o.optIgnoreDynu, o.optMonDFile, o.optMonDXen); });
    if (overlaid.isBad()) return Bad(overlaid.error());
    std::tie(data, complete) = std::move(overlaid).value();
  }
  if (o.optMonDExitMissing && !complete) return Bad(std::string("Not all required data available"));

  auto [warnings, nodes] = updateMissing(data.cdNodes, data.cdInstances, o.optStaticKvmNodeMemory);
  data.cdNodes = std::move(nodes);
  if (o.optVerbose == 0) warnings.clear();
  return Ok(LoadedCluster{std::move(data), std::move(warnings), std::move(notices)});
}

ClusterData loadExternalData(const LoadOptions& opts) {
  auto r = loadExternalDataResult(opts, getClockTime);
  if (r.isBad()) exitErr(r.error());
  for (const auto& notice : r.value().notices) std::cerr << "Warning: " << notice << "\n";
  maybeShowWarnings(r.value().warnings);
  std::cerr << std::flush;
  return std::move(r).value().data;
}

std::string saveFileName(const std::string& path, const std::string& extension) {
  if (extension.empty() || extension.front() == '.') return path + extension;
  return path + "." + extension;
}

Result<Unit> saveData(const std::optional<std::string>& path, const std::string& extension,
                      const std::string& description, const ClusterData& cd) {
  if (!path) return Ok();
  auto content = text::serializeCluster(cd);
  if (content.isBad()) return Bad(content.error());
  std::string file = saveFileName(*path, extension);
  auto written = atomicWriteFile(file, content.value());
  if (written.isBad()) return written;
  std::cerr << formatPrintf("The cluster state %s has been written to file '%s'\n", description, file) << std::flush;
  return Ok();
}

void maybeSaveData(const std::optional<std::string>& path, const std::string& extension,
                   const std::string& description, const ClusterData& cd) {
  auto r = saveData(path, extension, description, cd);
  if (r.isBad()) exitErr(r.error());
}

}  // namespace corvel::mirdex
