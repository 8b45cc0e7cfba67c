#include "Corvel/Mirdex/CLI.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "Corvel/Path.hpp"
#include "Corvel/Utils.hpp"
#include "Corvel/Utils/Atomic.hpp"
#include "Corvel/Utils/Unicode.hpp"

namespace corvel::mirdex::cli {

const Options defaultOptions{};

const StandardOptions<Options>& standardOptions() {
  static const StandardOptions<Options> ops{
      [](const Options& o) { return o.optShowHelp; },
      [](const Options& o) { return o.optShowVer; },
      [](const Options& o) { return o.optShowComp; },
      [](const Options& o) {
        Options c = o;
        c.optShowHelp = true;
        return c;
      },
      [](const Options& o) {
        Options c = o;
        c.optShowVer = true;
        return c;
      },
      [](const Options& o) {
        Options c = o;
        c.optShowComp = true;
        return c;
      },
  };
  return ops;
}

namespace {

using Arg = ArgumentKind<Options>;
using Update = std::function<void(Options&)>;
using Store = std::function<void(Options&, const std::string&)>;

OptDescriptor option(std::vector<char> shortNames, std::string longName, Arg arg, std::string help,
                     OptCompletion completion) {
  return {{std::move(shortNames), {std::move(longName)}, std::move(arg), std::move(help)}, std::move(completion)};
}

// A switch or counter: copies the record and changes it.
Arg noArg(Update update) {
  return NoArgument<Options>{[update](const Options& o) {
    Options c = o;
    update(c);
    return Result<Options>::ok(std::move(c));
  }};
}

// A required argument stored without conversion.
Arg reqArg(std::string metavar, Store store) {
  return RequiredArgument<Options>{[store](const std::string& a, const Options& o) {
                                     Options c = o;
                                     store(c, a);
                                     return Result<Options>::ok(std::move(c));
                                   },
                                   std::move(metavar)};
}

// A required argument read as a number with the label of the reading failures; the check
// refuses values outside the option's range with its own message.
template <class T, class Field>
Arg numberArg(std::string metavar, std::string label, Field field,
              std::function<std::optional<std::string>(T)> check = nullptr) {
  return RequiredArgument<Options>{
      [label, field, check](const std::string& a, const Options& o) -> Result<Options> {
        Result<T> v = tryRead<T>(label, a);
        if (v.isBad()) return Result<Options>::bad(v.error());
        if (check) {
          if (auto refusal = check(v.value())) return Result<Options>::bad(*refusal);
        }
        Options c = o;
        c.*field = v.value();
        return Result<Options>::ok(std::move(c));
      },
      std::move(metavar)};
}

// A yes/no option whose bare form means yes.
Arg yesNoArg(bool Options::*field) {
  return OptionalArgument<Options>{[field](const std::optional<std::string>& a, const Options& o) -> Result<Options> {
                                     Result<bool> v = parseYesNo(true, a);
                                     if (v.isBad()) return Result<Options>::bad(v.error());
                                     Options c = o;
                                     c.*field = v.value();
                                     return Result<Options>::ok(std::move(c));
                                   },
                                   "CHOICE"};
}

// A comma-separated list; empty pieces are kept.
Arg listArg(std::string metavar, std::function<void(Options&, std::vector<std::string>)> store) {
  return reqArg(std::move(metavar), [store](Options& o, const std::string& a) { store(o, sepSplit(',', a)); });
}

Arg specArg(std::string metavar, std::string description, std::optional<RSpec> Options::*field) {
  return RequiredArgument<Options>{
      [description, field](const std::string& a, const Options& o) -> Result<Options> {
        Result<RSpec> spec = parseISpecString(description, a);
        if (spec.isBad()) return Result<Options>::bad(spec.error());
        Options c = o;
        c.*field = spec.value();
        return Result<Options>::ok(std::move(c));
      },
      std::move(metavar)};
}

// The field list of -p: empty for no argument, "+" and the extra fields for "+a,b", else the fields.
std::vector<std::string> printNodesFields(const std::optional<std::string>& a) {
  if (!a || a->empty()) return {};
  if ((*a)[0] == '+') {
    std::vector<std::string> fields{"+"};
    auto rest = sepSplit(',', std::string_view(*a).substr(1));
    fields.insert(fields.end(), rest.begin(), rest.end());
    return fields;
  }
  return sepSplit(',', *a);
}

std::vector<std::string> diskTemplateNames() {
  std::vector<std::string> names;
  for (DiskTemplate t : enumAll<DiskTemplate>()) names.push_back(diskTemplateToRaw(t));
  return names;
}

std::vector<std::string> priorityNames() {
  std::vector<std::string> names;
  for (OpSubmitPriority p : enumAll<OpSubmitPriority>()) names.push_back(fmtSubmitPriority(p));
  return names;
}

}  // namespace

// ---- data sources and switches ----

const OptDescriptor oDataFile = option({'t'}, "text-data", reqArg("FILE", [](Options& o, const std::string& a) {
                                         o.optDataFile = a;
                                       }),
                                       "the cluster data FILE", OptComplFile);
const OptDescriptor oIAllocSrc = option({'I'}, "ialloc-src", reqArg("FILE", [](Options& o, const std::string& a) {
                                          o.optIAllocSrc = a;
                                        }),
                                        "Specify an iallocator spec as the cluster data source", OptComplFile);
const OptDescriptor oDynuFile = option({'U'}, "dynu-file", reqArg("FILE", [](Options& o, const std::string& a) {
                                         o.optDynuFile = a;
                                       }),
                                       "Import dynamic utilisation data from the given FILE", OptComplFile);
const OptDescriptor oMonDDataFile = option({}, "mond-data", reqArg("FILE", [](Options& o, const std::string& a) {
                                             o.optMonDFile = a;
                                           }),
                                           "Import data provided by MonDs from the given FILE", OptComplFile);
const OptDescriptor oIgnoreDyn = option({}, "ignore-dynu", noArg([](Options& o) { o.optIgnoreDynu = true; }),
                                        "Ignore any dynamic utilisation information", OptComplNone);
const OptDescriptor oMonDXen = option({}, "mond-xen", noArg([](Options& o) { o.optMonDXen = true; }),
                                      "also consider xen-specific collectors in MonD queries", OptComplNone);
const OptDescriptor oMonDExitMissing =
    option({}, "exit-on-missing-mond-data", noArg([](Options& o) { o.optMonDExitMissing = true; }),
           "abort if the data available from the monitoring daemons is incomplete", OptComplNone);
const OptDescriptor oDiskMoves =
    option({}, "no-disk-moves", noArg([](Options& o) { o.optDiskMoves = false; }),
           "disallow disk moves from the list of allowed instance changes, thus allowing only the 'cheap' "
           "failover/migrate operations",
           OptComplNone);
const OptDescriptor oInstMoves =
    option({}, "no-instance-moves", noArg([](Options& o) { o.optInstMoves = false; }),
           "disallow instance (primary node) moves from the list of allowed, instance changes, thus allowing only "
           "slower, but sometimes safer, drbd secondary changes",
           OptComplNone);
const OptDescriptor oEvacMode =
    option({'E'}, "evac-mode", noArg([](Options& o) { o.optEvacMode = true; }),
           "enable evacuation mode, where the algorithm only moves instances away from offline and drained nodes",
           OptComplNone);
const OptDescriptor oRestrictedMigrate =
    option({}, "restricted-migration", noArg([](Options& o) { o.optRestrictedMigrate = true; }),
           "disallow replace-primary moves (aka frf-moves); in evacuation mode, this will ensure that the only "
           "migrations are off the drained nodes",
           OptComplNone);
const OptDescriptor oIgnoreSoftErrors =
    option({}, "ignore-soft-errors", noArg([](Options& o) { o.optIgnoreSoftErrors = true; }),
           "Ignore any soft restrictions in balancing", OptComplNone);
const OptDescriptor oIndependentGroups =
    option({}, "independent-groups", noArg([](Options& o) { o.optIndependentGroups = true; }),
           "Consider groups independently", OptComplNone);
const OptDescriptor oAcceptExisting =
    option({}, "accept-existing-errors", noArg([](Options& o) { o.optAcceptExisting = true; }),
           "Accept existing N+1 violations; just don't add new ones", OptComplNone);
const OptDescriptor oExecJobs =
    option({'X'}, "exec", noArg([](Options& o) { o.optExecJobs = true; }),
           "execute the suggested moves via Luxi (only available when using it for data gathering)", OptComplNone);
const OptDescriptor oFirstJobGroup = option({}, "first-job-group",
                                            noArg([](Options& o) { o.optFirstJobGroup = true; }),
                                            "only execute the first group of jobs", OptComplNone);
const OptDescriptor oReason = option({}, "reason", reqArg("REASON", [](Options& o, const std::string& a) {
                                       o.optReason = a;
                                     }),
                                     "The reason to pass to the submitted jobs", OptComplNone);
const OptDescriptor oDryRun = option({}, "dry-run", noArg([](Options& o) { o.optDryRun = true; }),
                                     "do not execute any commands and just report what would be done", OptComplNone);
const OptDescriptor oGroup = option({'G'}, "group", reqArg("ID", [](Options& o, const std::string& a) {
                                      o.optGroup = a;
                                    }),
                                    "the target node group (name or UUID)", OptComplOneGroup);
const OptDescriptor oForce =
    option({'f'}, "force", noArg([](Options& o) { o.optForce = true; }),
           "force the execution of this program, even if warnings would otherwise prevent it", OptComplNone);
const OptDescriptor oFullEvacuation = option({}, "full-evacuation",
                                             noArg([](Options& o) { o.optFullEvacuation = true; }),
                                             "fully evacuate the nodes to be rebooted", OptComplNone);
const OptDescriptor oIgnoreNonRedundant =
    option({}, "ignore-non-redundant", noArg([](Options& o) { o.optIgnoreNonRedundant = true; }),
           "Pretend that there are no non-redundant instances in the cluster", OptComplNone);

// ---- output, simulation and nodes ----

OptDescriptor genOLuxiSocket(const std::string& defaultSocket) {
  return option({'L'}, "luxi",
                OptionalArgument<Options>{[defaultSocket](const std::optional<std::string>& a, const Options& o) {
                                            Options c = o;
                                            c.optLuxi = a.value_or(defaultSocket);
                                            return Result<Options>::ok(std::move(c));
                                          },
                                          "SOCKET"},
                "collect data via Luxi, optionally using the given SOCKET path [" + defaultSocket + "]",
                OptComplFile);
}

OptDescriptor oLuxiSocket() { return genOLuxiSocket(defaultQuerySocket()); }

const OptDescriptor oPrintNodes =
    option({'p'}, "print-nodes",
           OptionalArgument<Options>{[](const std::optional<std::string>& a, const Options& o) {
                                       Options c = o;
                                       c.optShowNodes = printNodesFields(a);
                                       return Result<Options>::ok(std::move(c));
                                     },
                                     "FIELDS"},
           "print the final node list", OptComplNone);
const OptDescriptor oPrintInsts = option({}, "print-instances", noArg([](Options& o) { o.optShowInsts = true; }),
                                         "print the final instance map", OptComplNone);
const OptDescriptor oPrintCommands =
    option({'C'}, "print-commands",
           OptionalArgument<Options>{[](const std::optional<std::string>& a, const Options& o) {
                                       Options c = o;
                                       c.optShowCmds = a.value_or("-");
                                       return Result<Options>::ok(std::move(c));
                                     },
                                     "FILE"},
           "print the corvel command list for reaching the solution, if an argument is passed then write the "
           "commands to a file named as such",
           OptComplNone);
const OptDescriptor oPrintMoves = option({}, "print-moves", noArg([](Options& o) { o.optPrintMoves = true; }),
                                         "print the moves of the instances", OptComplNone);
const OptDescriptor oNoHeaders = option({}, "no-headers", noArg([](Options& o) { o.optNoHeaders = true; }),
                                        "do not show a header line", OptComplNone);
const OptDescriptor oOutputDir = option({'d'}, "output-dir", reqArg("PATH", [](Options& o, const std::string& a) {
                                          o.optOutPath = a;
                                        }),
                                        "directory in which to write output files", OptComplDir);
const OptDescriptor oSaveCluster = option({'S'}, "save", reqArg("FILE", [](Options& o, const std::string& a) {
                                            o.optSaveCluster = a;
                                          }),
                                          "Save cluster state at the end of the processing to FILE", OptComplNone);
const OptDescriptor oNodeSim =
    option({}, "simulate", reqArg("SPEC", [](Options& o, const std::string& a) {
             o.optNodeSim.insert(o.optNodeSim.begin(), a);
           }),
           "simulate an empty cluster, given as 'alloc_policy,num_nodes,disk,ram,cpu'", OptComplString);
const OptDescriptor oOfflineNode = option({'O'}, "offline", reqArg("NODE", [](Options& o, const std::string& a) {
                                            o.optOffline.insert(o.optOffline.begin(), a);
                                          }),
                                          "set node as offline", OptComplOneNode);
const OptDescriptor oRapiMaster = option({'m'}, "master", reqArg("ADDRESS", [](Options& o, const std::string& a) {
                                           o.optMaster = a;
                                         }),
                                         "collect data via RAPI at the given ADDRESS", OptComplHost);
const OptDescriptor oNoSimulation = option({}, "no-simulation", noArg([](Options& o) { o.optNoSimulation = true; }),
                                           "do not perform rebalancing simulation", OptComplNone);
const OptDescriptor oOfflineMaintenance =
    option({}, "offline-maintenance", noArg([](Options& o) { o.optOfflineMaintenance = true; }),
           "Schedule offline maintenance, i.e., pretend that all instance are offline.", OptComplNone);
const OptDescriptor oOneStepOnly = option({}, "one-step-only", noArg([](Options& o) { o.optOneStepOnly = true; }),
                                          "Only do the first step", OptComplNone);
const OptDescriptor oSkipNonRedundant =
    option({}, "skip-non-redundant", noArg([](Options& o) { o.optSkipNonRedundant = true; }),
           "Skip nodes that host a non-redundant instance", OptComplNone);
const OptDescriptor oNoCapacityChecks =
    option({}, "no-capacity-checks", noArg([](Options& o) { o.optCapacity = false; }),
           "disable capacity checks (like global N+1 redundancy)", OptComplNone);

// ---- numbers and choices ----

const OptCompletion optComplDiskTemplate = OptComplChoices(diskTemplateNames());

const OptDescriptor oVerbose = option({'v'}, "verbose", noArg([](Options& o) { ++o.optVerbose; }),
                                      "increase the verbosity level", OptComplNone);
const OptDescriptor oQuiet = option({'q'}, "quiet", noArg([](Options& o) { --o.optVerbose; }),
                                    "decrease the verbosity level", OptComplNone);
// A reference instance is this many standard instances at most: far more than any node holds, and
// with standard figures within maxFigure its own figures stay below 2^53, exact in a double.
constexpr int64_t maxResourceFactor = 100000;

// Refuses a factor whose reference instance would leave the range of the figures it is placed among.
std::function<std::optional<std::string>(double)> factorCheck(std::string label) {
  return [label](double v) { return figureRefusal(label, v, maxResourceFactor); };
}

const OptDescriptor oTargetResources =
    option({}, "target-resources",
           numberArg<double>("FACTOR", "target resources", &Options::optTargetResources,
                             factorCheck("target resources")),
           "target resources to be left on each node after squeezing in multiples of the standard allocation",
           OptComplFloat);
const OptDescriptor oStaticKvmNodeMemory =
    option({}, "static-kvm-node-memory",
           numberArg<int64_t>("N", "static node memory", &Options::optStaticKvmNodeMemory,
                              [](int64_t v) { return figureRefusal("static node memory", v); }),
           "use static node memory [in MB] on KVM instead of value reported by hypervisor. Use 0 to take value "
           "reported from hypervisor.",
           OptComplInteger);
const OptDescriptor oMinScore = option({'e'}, "min-score",
                                       numberArg<double>("EPSILON", "min score", &Options::optMinScore),
                                       "mininum excess to the N+1 limit to aim for", OptComplFloat);
const OptDescriptor oMinResources =
    option({}, "minimal-resources",
           numberArg<double>("FACTOR", "minimal resources", &Options::optMinResources,
                             factorCheck("minimal resources")),
           "minimal resources to be present on each in multiples of the standard allocation for not onlining "
           "standby nodes",
           OptComplFloat);
const OptDescriptor oMinGainLim =
    option({}, "min-gain-limit", numberArg<double>("SCORE", "min gain limit", &Options::optMinGainLim),
           "minimum cluster score for which we start checking the min-gain", OptComplFloat);
const OptDescriptor oMinGain = option({'g'}, "min-gain", numberArg<double>("DELTA", "min gain", &Options::optMinGain),
                                      "minimum gain to aim for in a balancing step before giving up", OptComplFloat);
const OptDescriptor oMinDisk =
    option({}, "min-disk",
           numberArg<double>("RATIO", "min free disk space", &Options::optMdsk,
                             [](double v) { return ratioRefusal("min free disk space", v); }),
           "minimum free disk space for nodes (between 0 and 1) [0]", OptComplFloat);
const OptDescriptor oMaxSolLength =
    option({'l'}, "max-length", numberArg<int64_t>("N", "max solution length", &Options::optMaxLength),
           "cap the solution at this many balancing or allocation rounds (useful for very unbalanced clusters or "
           "empty clusters)",
           OptComplInteger);
const OptDescriptor oJobDelay =
    option({}, "job-delay", numberArg<double>("SECONDS", "job delay", &Options::optJobDelay),
           "insert this much delay before the execution of repair jobs to allow the tool to continue processing "
           "instances",
           OptComplFloat);
const OptDescriptor oPriority =
    option({}, "priority",
           RequiredArgument<Options>{[](const std::string& a, const Options& o) -> Result<Options> {
                                       Result<OpSubmitPriority> p = parseSubmitPriority(a);
                                       if (p.isBad()) return Result<Options>::bad(p.error());
                                       Options c = o;
                                       c.optPriority = p.value();
                                       return Result<Options>::ok(std::move(c));
                                     },
                                     "PRIO"},
           "set the priority of submitted jobs", OptComplChoices(priorityNames()));
const OptDescriptor oMaxCpu =
    option({}, "max-cpu",
           numberArg<double>("RATIO", "parsing max-cpu", &Options::optMcpu,
                             [](double v) -> std::optional<std::string> {
                               if (v <= 0) return "Invalid value of the max-cpu ratio, expected >0";
                               return ratioRefusal("max-cpu ratio", v);
                             }),
           "maximum virtual-to-physical cpu ratio for nodes (from 0 upwards) [default read from cluster]",
           OptComplFloat);
const OptDescriptor oMachineReadable =
    option({}, "machine-readable", yesNoArg(&Options::optMachineReadable),
           "enable machine readable output (pass either 'yes' or 'no' to explicitly control the flag, or without an "
           "argument defaults to yes)",
           optComplYesNo);
const OptDescriptor oSpindleUse =
    option({}, "spindle-use",
           numberArg<int64_t>("SPINDLES", "parsing spindle-use", &Options::optSpindleUse,
                              [](int64_t v) -> std::optional<std::string> {
                                if (v < 0) return "Invalid value of the spindle-use (expected >= 0)";
                                return std::nullopt;
                              }),
           "select how many virtual spindle instances use [default read from cluster]", OptComplFloat);
const OptDescriptor oMonD = option({}, "mond", yesNoArg(&Options::optMonD),
                                   "pass either 'yes' or 'no' to query all monDs", optComplYesNo);
const OptDescriptor oDiskTemplate =
    option({}, "disk-template",
           RequiredArgument<Options>{[](const std::string& a, const Options& o) -> Result<Options> {
                                       Result<DiskTemplate> t = diskTemplateFromRaw(a);
                                       if (t.isBad()) return Result<Options>::bad(t.error());
                                       Options c = o;
                                       c.optDiskTemplate = t.value();
                                       return Result<Options>::ok(std::move(c));
                                     },
                                     "TEMPLATE"},
           "select the desired disk template", optComplDiskTemplate);

// ---- lists ----

const OptDescriptor oRestrictToNodes =
    option({}, "restrict-allocation-to",
           listArg("NODE,...", [](Options& o, std::vector<std::string> xs) { o.optRestrictToNodes = std::move(xs); }),
           "Restrict allocations to the given set of nodes", OptComplManyNodes);
const OptDescriptor oNodeTags =
    option({}, "node-tags",
           listArg("TAG,...", [](Options& o, std::vector<std::string> xs) { o.optNodeTags = std::move(xs); }),
           "Restrict to nodes with the given tags", OptComplString);
const OptDescriptor oExTags =
    option({}, "exclusion-tags",
           listArg("TAG,...", [](Options& o, std::vector<std::string> xs) { o.optExTags = std::move(xs); }),
           "Enable instance exclusion based on given tag prefix", OptComplString);
const OptDescriptor oExInst =
    option({}, "exclude-instances",
           listArg("INSTS", [](Options& o, std::vector<std::string> xs) { o.optExInst = std::move(xs); }),
           "exclude given instances from any moves", OptComplManyInstances);
const OptDescriptor oSelInst =
    option({}, "select-instances",
           listArg("INSTS", [](Options& o, std::vector<std::string> xs) { o.optSelInst = std::move(xs); }),
           "only select given instances for any moves", OptComplManyInstances);

// ---- instance specifications ----

Result<RSpec> parseISpecString(const std::string& description, const std::string& text) {
  const std::vector<std::string> fields = sepSplit(',', text);
  if (fields.size() < 3 || fields.size() > 4)
    return Bad("Invalid " + description + " specification: '" + text + "', expected disk,ram,cpu");
  Result<int64_t> disk = parseUnit(fields[0]);
  if (disk.isBad()) return Bad(description + " specs disk: " + disk.error());
  Result<int64_t> mem = parseUnit(fields[1]);
  if (mem.isBad()) return Bad(description + " specs memory: " + mem.error());
  Result<int64_t> cpus = tryRead<int64_t>(description + " specs cpus", fields[2]);
  if (cpus.isBad()) return Bad(cpus.error());
  int64_t spindles = 1;
  if (fields.size() == 4) {
    Result<int64_t> spn = tryRead<int64_t>(description + " specs spindles", fields[3]);
    if (spn.isBad()) return Bad(spn.error());
    spindles = spn.value();
  }
  const std::pair<const char*, int64_t> figures[] = {
      {" specs disk", disk.value()}, {" specs memory", mem.value()}, {" specs cpus", cpus.value()},
      {" specs spindles", spindles}};
  for (const auto& [field, value] : figures)
    if (auto refusal = figureRefusal(description + field, value)) return Bad(*refusal);
  return Ok(RSpec{cpus.value(), mem.value(), disk.value(), spindles});
}

const OptDescriptor oStdSpec = option({}, "standard-alloc", specArg("STDSPEC", "standard", &Options::optStdSpec),
                                      "enable standard specs allocation, given as 'disk,ram,cpu'", OptComplString);
const OptDescriptor oTieredSpec = option({}, "tiered-alloc", specArg("TSPEC", "tiered", &Options::optTieredSpec),
                                         "enable tiered specs allocation, given as 'disk,ram,cpu'", OptComplString);

// ---- the standard options and the parser entry ----

const std::vector<OptDescriptor> genericOpts = {oShowVer(standardOptions()), oShowHelp(standardOptions()),
                                                oShowComp(standardOptions())};

std::pair<Options, std::vector<std::string>> parseOpts(const std::vector<std::string>& args,
                                                       const std::string& progName,
                                                       const std::vector<OptDescriptor>& options,
                                                       const std::vector<ArgCompletion>& arguments) {
  return corvel::parseOpts(standardOptions(), defaultOptions, args, progName, options, arguments);
}

// ---- shared reporting ----

const std::string shTemplate =
    "#!/bin/sh\n"
    "\n"
    "# Auto-generated script for executing cluster rebalancing\n"
    "\n"
    "# To stop, touch the file /tmp/stop-mirdex\n"
    "\n"
    "set -e\n"
    "\n"
    "check() {\n"
    "  if [ -f /tmp/stop-mirdex ]; then\n"
    "    echo 'Stop requested, exiting'\n"
    "    exit 0\n"
    "  fi\n"
    "}\n"
    "\n";

namespace {

// The lines of a text; a final line feed starts no further line.
std::vector<std::string> textLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

}  // namespace

void maybeSaveCommands(const std::string& title, const Options& opts, const std::string& commands) {
  if (!opts.optShowCmds) return;
  const std::string& target = *opts.optShowCmds;
  if (target == "-") {
    std::string out = "\n" + title + "\n";
    for (const auto& line : textLines(commands))
      if (line != "  check") out += "  " + line + "\n";
    std::cout << out << std::flush;
    return;
  }
  auto written = atomicWriteFile(target, shTemplate + commands);
  if (written.isBad()) exitErr(written.error());
  std::cout << formatPrintf("The commands have been written to file '%s'\n", target) << std::flush;
}

void showUnknownGroup(const std::string& given, const Container<Group>& groups) {
  std::cerr << "Node group " << given << " not found. Node group list is:\n";
  groups.forEach([](int64_t, const Group& g) { std::cerr << "  " << g.name << "\n"; });
  std::cerr << std::flush;
}

namespace {

// Why no file can be made in the folder of the path, or nothing.
std::optional<std::string> folderFailure(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return "folder '" + folder + "': " + std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return "'" + folder + "' is not a folder";
  // The file is made as a temporary one beside the target, then renamed over it.
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return "folder '" + folder + "': " + std::strerror(errno);
  return std::nullopt;
}

// Why the file at the path cannot be written as atomicWriteFile writes it, or nothing.
std::optional<std::string> fileFailure(const std::string& path) {
  auto target = resolveOutputTarget(path);
  if (target.isOk() && target.value().inPlace()) {
    // A stream or device (/dev/stdout, /dev/null) is written where it stands, not beside.
    if (target.value().descriptor >= 0) return std::nullopt;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return "'" + path + "' is a folder";
    if (::access(path.c_str(), W_OK) != 0) return "'" + path + "': " + std::strerror(errno);
    return std::nullopt;
  }
  if (auto why = folderFailure(path)) return why;
  if (target.isBad()) {
    // A link into a missing folder: the resolver's reason, without the path named again.
    const std::string& error = target.error();
    return error.compare(0, path.size() + 2, path + ": ") == 0 ? error.substr(path.size() + 2) : error;
  }
  // Through links, the file is made beside the one they end at.
  return folderFailure(target.value().resolved);
}

}  // namespace

std::optional<std::string> unwritableOutput(const Options& opts) {
  const auto refusal = [](const std::string& option, const std::string& value, const std::string& why) {
    return "cannot write " + option + " " + value + ": " + why;
  };
  // -S FILE writes FILE.original and the like; the folder is FILE's.
  if (opts.optSaveCluster)
    if (auto why = folderFailure(*opts.optSaveCluster)) return refusal("-S", *opts.optSaveCluster, *why);
  if (opts.optShowCmds && *opts.optShowCmds != "-")
    if (auto why = fileFailure(*opts.optShowCmds)) return refusal("-C", *opts.optShowCmds, *why);
  return std::nullopt;
}

std::optional<std::string> unwritableOutputDir(const std::string& dir) {
  // The files are made inside the folder, each under a name of its own.
  const std::string inside = (dir.empty() || dir.back() == '/' ? dir : dir + "/") + "x";
  if (auto why = folderFailure(inside)) return "cannot write -d " + dir + ": " + *why;
  return std::nullopt;
}

void maybePrintNodes(const std::optional<std::vector<std::string>>& fields, const std::string& title,
                     const std::function<std::string(const std::vector<std::string>&)>& table) {
  if (!fields) return;
  std::cerr << "\n" << title << " status:\n" << table(*fields) << "\n" << std::flush;
}

void maybePrintInsts(bool show, const std::string& title, const std::string& instanceMap) {
  if (!show) return;
  std::cerr << "\n" << title << " instance map:\n" << instanceMap << std::flush;
}

Container<Node> setNodeStatus(const Options& opts, const Container<Node>& nodes) {
  // The names are read only to resolve the offline nodes given.
  std::vector<std::string> names;
  if (!opts.optOffline.empty()) nodes.forEach([&](int64_t, const Node& n) { names.push_back(n.name); });
  std::vector<LookupResult> lookups;
  std::vector<std::string> wrong;
  for (const auto& given : opts.optOffline) {
    LookupResult r = lookupName(names, given);
    if (!goodLookupResult(r)) wrong.push_back(given);
    lookups.push_back(std::move(r));
  }
  if (!wrong.empty()) exitErr(formatPrintf("wrong node name(s) set as offline: %s\n", commaJoin(wrong)));
  std::set<std::string> offlineNames;
  for (const auto& r : lookups) offlineNames.insert(r.lrContent);
  if (opts.optMcpu)
    return nodes.map([&](const Node& n) {
      Node m = n;
      if (offlineNames.count(n.name)) m.offline = true;
      setMdskInPlace(m, opts.optMdsk);
      return setMcpu(m, *opts.optMcpu);
    });
  // Only numbers change: a node whose numbers stay as they were is shared, not copied.
  const auto statusOf = [&](const Node& n) {
    NodeNums nums = n;
    if (offlineNames.count(n.name)) nums.offline = true;
    setMdskInPlace(nums, opts.optMdsk);
    return nums;
  };
  // With every node shared, the container itself is: rebuilding it would hold the same nodes, so
  // the list of them is made only once some node changes.
  bool changed = false;
  nodes.forEach([&](int64_t, const Node& n) { changed = changed || !(statusOf(n) == n); });
  if (!changed) return nodes;
  std::vector<std::pair<int64_t, Container<Node>::Ptr>> out;
  out.reserve(nodes.size());
  nodes.forEachPtr([&](int64_t k, const Container<Node>::Ptr& p) {
    const NodeNums nums = statusOf(*p);
    if (nums == *p) {
      out.emplace_back(k, p);
      return;
    }
    auto m = std::make_shared<Node>(*p);
    static_cast<NodeNums&>(*m) = nums;
    out.emplace_back(k, std::move(m));
  });
  return Container<Node>::fromSorted(out);
}

std::string shellQuotedValue(const std::string& value) {
  if (ensureQuoted(value) == value) return value;
  return shellSingleQuoted(value);
}

void printKeys(const std::string& prefix, const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    std::string upper;
    std::size_t pos = 0;
    while (pos < key.size()) appendUtf8(upper, simpleToUpper(decodeUtf8At(key, pos)));
    out += formatPrintf("%s_%s=%s\n", prefix, upper, shellQuotedValue(value));
  }
  std::cout << out << std::flush;
}

void printFinal(const std::string& prefix, bool machineReadable) {
  if (machineReadable) printKeys(prefix, {{"OK", "1"}});
}

}  // namespace corvel::mirdex::cli

namespace corvel::mirdex {

AlgorithmOptions fromCLIOptions(const cli::Options& opts) {
  AlgorithmOptions a;
  a.algDiskMoves = opts.optDiskMoves;
  a.algInstanceMoves = opts.optInstMoves;
  a.algRestrictedMigration = opts.optRestrictedMigrate;
  a.algIgnoreSoftErrors = opts.optIgnoreSoftErrors;
  a.algEvacMode = opts.optEvacMode;
  a.algMinGain = opts.optMinGain;
  a.algMinGainLimit = opts.optMinGainLim;
  a.algCapacity = opts.optCapacity;
  a.algCapacityIgnoreGroups = {};
  a.algRestrictToNodes = opts.optRestrictToNodes;
  a.algAcceptExisting = opts.optAcceptExisting;
  return a;
}

}  // namespace corvel::mirdex
