// The loading stage of the planning roles: choose the one cluster source the options name, read
// it, merge in utilisation, selections and tags, check for unaccounted resources; and the saving
// of cluster states as text state files.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/Mirdex/Loader.hpp"
#include "Corvel/Utils/ClockTime.hpp"

namespace corvel::mirdex {

// The option fields the loading stage reads, under the names of the roles' options record.
struct LoadOptions {
  std::string optMaster;
  std::optional<std::string> optLuxi;
  std::optional<std::string> optDataFile;
  std::vector<std::string> optNodeSim;
  std::optional<std::string> optIAllocSrc;
  std::optional<std::string> optDynuFile;
  bool optIgnoreDynu = false;
  std::optional<std::vector<std::string>> optExTags;
  std::vector<std::string> optSelInst;
  std::vector<std::string> optExInst;
  bool optMonD = false;
  std::optional<std::string> optMonDFile;
  bool optMonDXen = false;
  bool optMonDExitMissing = false;
  int64_t optStaticKvmNodeMemory = 4096;
  int64_t optVerbose = 1;
};

// The same fields taken from any options record that has them.
template <class O>
LoadOptions toLoadOptions(const O& o) {
  return LoadOptions{o.optMaster,  o.optLuxi,          o.optDataFile, o.optNodeSim,         o.optIAllocSrc,
                     o.optDynuFile, o.optIgnoreDynu,   o.optExTags,   o.optSelInst,         o.optExInst,
                     o.optMonD,    o.optMonDFile,      o.optMonDXen,  o.optMonDExitMissing, o.optStaticKvmNodeMemory,
                     o.optVerbose};
}

// The sources that live in the remote layer register here; a source that is not registered
// fails as not available.
struct RemoteBackends {
  // The remote HTTP interface at the given address.
  std::function<Result<ClusterData>(const std::string&)> rapi;
  // The query socket at the given path.
  std::function<Result<ClusterData>(const std::string&)> luxi;
  // The monitoring overlay (data, ignore utilisation, data file, Xen): the updated data and
  // whether every node answered for every collector.
  std::function<std::pair<ClusterData, bool>(const ClusterData&, bool, const std::optional<std::string>&, bool)>
      monitoring;
};
RemoteBackends& remoteBackends();

Result<std::pair<std::string, DynUtil>> readUtilisationLine(std::string_view line);

// Runs a source, turning an input/output failure into a failed result with its description.
Result<ClusterData> guardLoadIo(const std::function<Result<ClusterData>()>& action);

// The finished data and the unaccounted-resources warnings to show.
struct LoadedCluster {
  ClusterData data;
  std::vector<std::string> warnings;
  // Lines for the user about the input, each shown after "Warning: ".
  std::vector<std::string> notices = {};
};

// Every way the stage ends the run is a failure holding the text after "Error: ". The clock is
// read after the source has run.
Result<LoadedCluster> loadExternalDataResult(const LoadOptions& opts, const std::function<ClockTime()>& clock);

// The loading stage: returns the finished data or ends the run with "Error: " and the reason.
ClusterData loadExternalData(const LoadOptions& opts);
template <class O>
ClusterData loadExternalData(const O& opts) {
  return loadExternalData(toLoadOptions(opts));
}

// The save path, a dot and the extension (no second dot when the extension has one, nothing
// added for an empty extension).
std::string saveFileName(const std::string& path, const std::string& extension);
// Writes the cluster as a text state file when a save path is given, then tells so on standard
// error; a cluster the format cannot hold, or a failed write, is a failure.
Result<Unit> saveData(const std::optional<std::string>& path, const std::string& extension,
                      const std::string& description, const ClusterData& cd);
// saveData, ending the run on failure.
void maybeSaveData(const std::optional<std::string>& path, const std::string& extension,
                   const std::string& description, const ClusterData& cd);

}  // namespace corvel::mirdex
