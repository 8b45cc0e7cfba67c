// The command line shared by the planning tools: the options record every role reads, the
// option descriptors the roles build their option lists from, and the reporting operations that
// several roles call alike (node status options, command scripts, node and instance listings,
// machine-readable keys, data warnings).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Corvel/Common.hpp"
#include "Corvel/Mirdex/AlgorithmParams.hpp"
#include "Corvel/Mirdex/Container.hpp"
#include "Corvel/Mirdex/Loader.hpp"
#include "Corvel/Mirdex/Node.hpp"
#include "Corvel/Mirdex/Types.hpp"
#include "Corvel/Types/Cluster.hpp"
#include "Corvel/Types/Jobs.hpp"

namespace corvel::mirdex::cli {

// Every command-line setting of every role; a role's option list decides which fields its
// command line can change.
struct Options {
  std::optional<std::string> optDataFile;
  bool optDiskMoves = true;
  bool optInstMoves = true;
  std::optional<DiskTemplate> optDiskTemplate;
  std::optional<int64_t> optSpindleUse;
  std::optional<std::string> optDynuFile;
  bool optIgnoreDynu = false;
  bool optIgnoreSoftErrors = false;
  bool optIndependentGroups = false;
  bool optAcceptExisting = false;
  bool optMonD = false;
  std::optional<std::string> optMonDFile;
  bool optMonDXen = false;
  bool optMonDExitMissing = false;
  bool optEvacMode = false;
  bool optRestrictedMigrate = false;
  std::vector<std::string> optExInst;
  std::optional<std::vector<std::string>> optExTags;
  bool optExecJobs = false;
  bool optDryRun = false;
  bool optFirstJobGroup = false;
  bool optForce = false;
  bool optFullEvacuation = false;
  std::optional<std::string> optGroup;
  std::optional<std::string> optIAllocSrc;
  bool optIgnoreNonRedundant = false;
  std::vector<std::string> optSelInst;
  std::optional<std::string> optLuxi;
  double optJobDelay = 10.0;
  bool optMachineReadable = false;
  std::string optMaster;
  int64_t optMaxLength = -1;
  std::optional<double> optMcpu;
  double optMdsk = 0.0;
  double optMinGain = 0.01;
  double optMinGainLim = 0.1;
  double optMinResources = 2.0;
  double optMinScore = 1e-9;
  bool optNoHeaders = false;
  bool optNoSimulation = false;
  std::vector<std::string> optNodeSim;  // most recent --simulate first
  std::optional<std::vector<std::string>> optNodeTags;
  std::vector<std::string> optOffline;  // most recent -O first
  std::optional<std::vector<std::string>> optRestrictToNodes;
  bool optOfflineMaintenance = false;
  bool optOneStepOnly = false;
  std::string optOutPath = ".";
  bool optPrintMoves = false;
  std::optional<std::string> optReason;
  std::optional<std::string> optSaveCluster;
  std::optional<std::string> optShowCmds;
  bool optShowHelp = false;
  bool optShowComp = false;
  bool optShowInsts = false;
  std::optional<std::vector<std::string>> optShowNodes;
  bool optShowVer = false;
  bool optSkipNonRedundant = false;
  int64_t optStaticKvmNodeMemory = 4096;
  std::optional<RSpec> optStdSpec;
  double optTargetResources = 2.0;
  std::optional<int64_t> optTestCount;
  std::optional<RSpec> optTieredSpec;
  std::optional<std::string> optReplay;
  int64_t optVerbose = 1;
  std::optional<OpSubmitPriority> optPriority;
  bool optCapacity = true;

  friend bool operator==(const Options&, const Options&) = default;
};

extern const Options defaultOptions;

// The help, version and completion requests of the record, for the parser.
const StandardOptions<Options>& standardOptions();

// One option of a role: its forms, argument and setter, help text and completion kind.
using OptDescriptor = OptionEntry<Options>;

// ---- data sources and switches ----
extern const OptDescriptor oDataFile;
extern const OptDescriptor oIAllocSrc;
extern const OptDescriptor oDynuFile;
extern const OptDescriptor oMonDDataFile;
extern const OptDescriptor oIgnoreDyn;
extern const OptDescriptor oMonDXen;
extern const OptDescriptor oMonDExitMissing;
extern const OptDescriptor oDiskMoves;
extern const OptDescriptor oInstMoves;
extern const OptDescriptor oEvacMode;
extern const OptDescriptor oRestrictedMigrate;
extern const OptDescriptor oIgnoreSoftErrors;
extern const OptDescriptor oIndependentGroups;
extern const OptDescriptor oAcceptExisting;
extern const OptDescriptor oExecJobs;
extern const OptDescriptor oFirstJobGroup;
extern const OptDescriptor oReason;
extern const OptDescriptor oDryRun;
extern const OptDescriptor oGroup;
extern const OptDescriptor oForce;
extern const OptDescriptor oFullEvacuation;
extern const OptDescriptor oIgnoreNonRedundant;

// ---- output, simulation and nodes ----
// The query-socket option for a default socket path, shown in its help text.
OptDescriptor genOLuxiSocket(const std::string& defaultSocket);
// The query-socket option for the default socket under the current root prefix.
OptDescriptor oLuxiSocket();
extern const OptDescriptor oPrintNodes;
extern const OptDescriptor oPrintInsts;
extern const OptDescriptor oPrintCommands;
extern const OptDescriptor oPrintMoves;
extern const OptDescriptor oNoHeaders;
extern const OptDescriptor oOutputDir;
extern const OptDescriptor oSaveCluster;
extern const OptDescriptor oNodeSim;
extern const OptDescriptor oOfflineNode;
extern const OptDescriptor oRapiMaster;
extern const OptDescriptor oNoSimulation;
extern const OptDescriptor oOfflineMaintenance;
extern const OptDescriptor oOneStepOnly;
extern const OptDescriptor oSkipNonRedundant;
extern const OptDescriptor oNoCapacityChecks;

// ---- numbers and choices ----
extern const OptCompletion optComplDiskTemplate;
extern const OptDescriptor oVerbose;
extern const OptDescriptor oQuiet;
extern const OptDescriptor oTargetResources;
extern const OptDescriptor oStaticKvmNodeMemory;
extern const OptDescriptor oMinScore;
extern const OptDescriptor oMinResources;
extern const OptDescriptor oMinGainLim;
extern const OptDescriptor oMinGain;
extern const OptDescriptor oMinDisk;
extern const OptDescriptor oMaxSolLength;
extern const OptDescriptor oJobDelay;
extern const OptDescriptor oPriority;
extern const OptDescriptor oMaxCpu;
extern const OptDescriptor oMachineReadable;
extern const OptDescriptor oSpindleUse;
extern const OptDescriptor oMonD;
extern const OptDescriptor oDiskTemplate;

// ---- lists ----
extern const OptDescriptor oRestrictToNodes;
extern const OptDescriptor oNodeTags;
extern const OptDescriptor oExTags;
extern const OptDescriptor oExInst;
extern const OptDescriptor oSelInst;

// ---- instance specifications ----
extern const OptDescriptor oStdSpec;
extern const OptDescriptor oTieredSpec;
// "disk,ram,cpu[,spindles]" as an RSpec; the description word ("standard", "tiered") names the
// specification in messages.
Result<RSpec> parseISpecString(const std::string& description, const std::string& text);

// ---- the standard options and the parser entry ----

// Version, help and completion listing, appended after every role's own options.
extern const std::vector<OptDescriptor> genericOpts;

// Parses a role's command line from defaultOptions; help, version, completion and errors end
// the run.
std::pair<Options, std::vector<std::string>> parseOpts(const std::vector<std::string>& args,
                                                       const std::string& progName,
                                                       const std::vector<OptDescriptor>& options,
                                                       const std::vector<ArgCompletion>& arguments);

// ---- shared reporting ----

// The header of a command script; its check function stops the script once /tmp/stop-mirdex exists.
extern const std::string shTemplate;

// Writes the commands as a listing on standard output (-C alone) or as a script file (-C FILE).
void maybeSaveCommands(const std::string& title, const Options& opts, const std::string& commands);
// The node table on standard error when -p was given.
void maybePrintNodes(const std::optional<std::vector<std::string>>& fields, const std::string& title,
                     const std::function<std::string(const std::vector<std::string>&)>& table);
// The instance map on standard error when --print-instances was given.
void maybePrintInsts(bool show, const std::string& title, const std::string& instanceMap);
// Marks the -O nodes offline and applies --min-disk and --max-cpu; a name that matches no node,
// or several, ends the run.
Container<Node> setNodeStatus(const Options& opts, const Container<Node>& nodes);
// One machine-readable line per pair: PREFIX_KEY=value, the value quoted for a POSIX shell.
void printKeys(const std::string& prefix, const std::vector<std::pair<std::string, std::string>>& pairs);
// The closing OK line of a machine-readable report.
void printFinal(const std::string& prefix, bool machineReadable);
// The loaders' data-consistency warnings on standard error.
using mirdex::maybeShowWarnings;

// The -G value that names no single group, and the groups there are, on standard error.
void showUnknownGroup(const std::string& given, const Container<Group>& groups);

// The first output place of the options (-S, -C FILE) whose folder is missing or cannot be
// written (for -C, the folder its links end in; a device or stream must itself be writable), or
// that names a folder itself, as a refusal naming the option and the place; checked before the
// work, so that a wrong place costs no run. The files are written later, as before.
std::optional<std::string> unwritableOutput(const Options& opts);
// The same for dupel's output folder (-d).
std::optional<std::string> unwritableOutputDir(const std::string& dir);

// The value as printKeys writes it: unchanged when made of letters, digits and points only.
std::string shellQuotedValue(const std::string& value);

}  // namespace corvel::mirdex::cli

namespace corvel::mirdex {

// The algorithm switches and thresholds a command line asks for.
AlgorithmOptions fromCLIOptions(const cli::Options& opts);

}  // namespace corvel::mirdex
