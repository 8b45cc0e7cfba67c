/*
 * Feeds argument lists to the command-line parser and compares the resulting options record, the
 * positional words or the refusal text with expected values, mostly table by table. The helpers
 * pass the module's full descriptor list to parseOptsInner together with the default record, so
 * one parse leaves nothing behind for the next. An outcome is either a success, with record and
 * positional words, or an exit, with status and text; parsed and refusal unwrap one side each.
 * Further tests call the standard requests, the instance specification parser, the completion
 * listing and the conversion to algorithm options directly. One test changes an environment
 * variable of the process and puts it back before it checks anything.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "Corvel/Mirdex/CLI.hpp"

using namespace corvel;
using corvel::mirdex::AlgorithmOptions;
using corvel::mirdex::fromCLIOptions;
using corvel::mirdex::RSpec;
using namespace corvel::mirdex::cli;

namespace {

// Every descriptor of the module, as one option list (all forms are distinct).
std::vector<OptDescriptor> allOptions() {
  // The socket descriptor is built from a fixed path here, not by oLuxiSocket(), whose path
  // follows the environment. The rows that give -L without an attached value expect exactly this
  // path in the record.
  std::vector<OptDescriptor> v = {
      oDataFile,      oIAllocSrc,          oDynuFile,      oMonDDataFile,        oIgnoreDyn,
      oMonDXen,       oMonDExitMissing,    oDiskMoves,     oInstMoves,           oEvacMode,
      oRestrictedMigrate, oIgnoreSoftErrors, oIndependentGroups, oAcceptExisting, oExecJobs,
      oFirstJobGroup, oReason,             oDryRun,        oGroup,               oForce,
      oFullEvacuation, oIgnoreNonRedundant, genOLuxiSocket("/run/q.sock"), oPrintNodes, oPrintInsts,
      oPrintCommands, oPrintMoves,         oNoHeaders,     oOutputDir,           oSaveCluster,
      oNodeSim,       oOfflineNode,        oRapiMaster,    oNoSimulation,        oOfflineMaintenance,
      oOneStepOnly,   oSkipNonRedundant,   oNoCapacityChecks, oVerbose,          oQuiet,
      oTargetResources, oStaticKvmNodeMemory, oMinScore,   oMinResources,        oMinGainLim,
      oMinGain,       oMinDisk,            oMaxSolLength,  oJobDelay,            oPriority,
      oMaxCpu,        oMachineReadable,    oSpindleUse,    oMonD,                oDiskTemplate,
      oRestrictToNodes, oNodeTags,         oExTags,        oExInst,              oSelInst,
      oStdSpec,       oTieredSpec};
  // Without the generic descriptors the --help rows below would be refused as unknown options.
  v.insert(v.end(), genericOpts.begin(), genericOpts.end());
  return v;
}

// Returns the raw outcome, so a caller can look at the exit status or the positional words as well
// as at the record.
ParseOutcome<Options> parseOptions(const std::vector<std::string>& args) {
  return parseOptsInner(standardOptions(), mirdex::cli::defaultOptions, args, "levro", allOptions(), {});
}

// For argument lists that must be accepted. An exit is recorded as a failure but does not stop the
// test, because gtest's fatal assertions need a function that returns void; the default record is
// returned so that the remaining rows of a table still run.
Options parsed(const std::vector<std::string>& args) {
  auto outcome = parseOptions(args);
  // get_if gives a null pointer when the outcome holds the success alternative, so the std::get
  // further down cannot throw.
  if (auto* e = std::get_if<ParseExit>(&outcome)) {
    ADD_FAILURE() << "exit " << e->status << ": " << e->text;
    return mirdex::cli::defaultOptions;
  }
  return std::get<ParseSuccess<Options>>(outcome).record;
}

// The message of a refused argument, or "" when parsing succeeded.
std::string refusal(const std::vector<std::string>& args) {
  auto outcome = parseOptions(args);
  auto* e = std::get_if<ParseExit>(&outcome);
  if (!e) return "";
  // A refused value exits with 1. The standard requests such as --help exit with 0, so a row that
  // ends in one of them fails here instead of passing for a refusal.
  EXPECT_EQ(e->status, 1) << e->text;
  const std::string head = "Error while parsing command line arguments:\n";
  // rfind with start position 0 can match only at the very beginning, so the result 0 means that
  // the text starts with the heading.
  EXPECT_EQ(e->text.rfind(head, 0), 0u);
  // Cuts off the heading and the text's final character, leaving the bare message for the tables.
  // With the 44-character heading and "Unknown priority 'High'" (23 characters) the text is 68
  // long, and 68 - 44 - 1 = 23 characters are kept.
  return e->text.substr(head.size(), e->text.size() - head.size() - 1);
}

}  // namespace

// The starting values are written out because other tests build their expected records from the
// same default record: a changed default would move both sides of those comparisons together and
// go unnoticed there.
TEST(OptionsTest, DefaultsAreTheStartingValues) {
  const Options& d = mirdex::cli::defaultOptions;
  // These fields are tested for presence, not for content: one that held an empty string, an empty
  // list or 0 would count as set and fail here.
  EXPECT_FALSE(d.optDataFile || d.optDiskTemplate || d.optSpindleUse || d.optDynuFile || d.optMonDFile ||
               d.optExTags || d.optGroup || d.optIAllocSrc || d.optLuxi || d.optMcpu || d.optNodeTags ||
               d.optRestrictToNodes || d.optReason || d.optSaveCluster || d.optShowCmds || d.optShowNodes ||
               d.optStdSpec || d.optTestCount || d.optTieredSpec || d.optReplay || d.optPriority);
  EXPECT_TRUE(d.optExInst.empty() && d.optSelInst.empty() && d.optNodeSim.empty() && d.optOffline.empty());
  // These three start out true; their options (--no-disk-moves, --no-instance-moves,
  // --no-capacity-checks) turn them off.
  EXPECT_TRUE(d.optDiskMoves && d.optInstMoves && d.optCapacity);
  EXPECT_FALSE(d.optIgnoreDynu || d.optIgnoreSoftErrors || d.optIndependentGroups || d.optAcceptExisting ||
               d.optMonD || d.optMonDXen || d.optMonDExitMissing || d.optEvacMode || d.optRestrictedMigrate ||
               d.optExecJobs || d.optDryRun || d.optFirstJobGroup || d.optForce || d.optFullEvacuation ||
               d.optIgnoreNonRedundant || d.optMachineReadable || d.optNoHeaders || d.optNoSimulation ||
               d.optOfflineMaintenance || d.optOneStepOnly || d.optPrintMoves || d.optShowHelp || d.optShowComp ||
               d.optShowInsts || d.optShowVer || d.optSkipNonRedundant);
  EXPECT_EQ(d.optJobDelay, 10.0);
  EXPECT_EQ(d.optMaster, "");
  EXPECT_EQ(d.optMaxLength, -1);
  EXPECT_EQ(d.optMdsk, 0.0);
  EXPECT_EQ(d.optMinGain, 0.01);
  EXPECT_EQ(d.optMinGainLim, 0.1);
  EXPECT_EQ(d.optMinResources, 2.0);
  EXPECT_EQ(d.optMinScore, 1e-9);
  EXPECT_EQ(d.optOutPath, ".");
  EXPECT_EQ(d.optStaticKvmNodeMemory, 4096);
  EXPECT_EQ(d.optTargetResources, 2.0);
  EXPECT_EQ(d.optVerbose, 1);
  // Compares whole records, so parsing an empty argument list may not touch any field that takes
  // part in the comparison.
  EXPECT_EQ(parsed({}), mirdex::cli::defaultOptions);
}

// A row's function edits a fresh copy of the defaults, and the whole record is then compared. A
// setter that also changes a neighbouring field therefore fails, even though the row does not
// mention that field.
TEST(OptionsTest, EachSetterChangesOnlyItsField) {
  struct Case {
    std::vector<std::string> args;
    // Turns the default record into the expected one; an empty body means that the arguments must
    // leave the defaults as they were.
    std::function<void(Options&)> expect;
  };
  using S = std::vector<std::string>;
  // Repeated options follow different rules. A second --text-data or --exclude-instances replaces
  // the first value, -O appends and keeps duplicates, and --simulate puts the newest first, so s1
  // then s2 gives {s2, s1}. Verbosity counts from 1 with no floor at zero: -v -v gives 3, -qqq
  // gives 1 - 3 = -2. An optional argument must be attached: "-L/s" stores /s, while "-L x" stores
  // the default path. An empty value still sets an optional field, so --exclusion-tags= gives a
  // present but empty list, not an absent one.
  const Case cases[] = {
      {{"-t", "a", "--text-data", "b"}, [](Options& o) { o.optDataFile = "b"; }},
      {{"-I", "r", "-t", "t"}, [](Options& o) { o.optIAllocSrc = "r", o.optDataFile = "t"; }},
      {{"-U", "u"}, [](Options& o) { o.optDynuFile = "u"; }},
      {{"--mond-data", "m"}, [](Options& o) { o.optMonDFile = "m"; }},
      {{"--ignore-dynu", "--mond-xen", "--exit-on-missing-mond-data"},
       [](Options& o) { o.optIgnoreDynu = o.optMonDXen = o.optMonDExitMissing = true; }},
      {{"--no-disk-moves", "--no-disk-moves"}, [](Options& o) { o.optDiskMoves = false; }},
      {{"--no-instance-moves"}, [](Options& o) { o.optInstMoves = false; }},
      {{"-E", "--restricted-migration", "--ignore-soft-errors"},
       [](Options& o) { o.optEvacMode = o.optRestrictedMigrate = o.optIgnoreSoftErrors = true; }},
      {{"--independent-groups", "--accept-existing-errors"},
       [](Options& o) { o.optIndependentGroups = o.optAcceptExisting = true; }},
      {{"-X", "--first-job-group", "--dry-run", "-f", "--full-evacuation", "--ignore-non-redundant"},
       [](Options& o) {
         // The six flags come from one argument list, so a flag that stored into another's field
         // would leave its own false and fail the comparison.
         o.optExecJobs = o.optFirstJobGroup = o.optDryRun = o.optForce = o.optFullEvacuation =
             o.optIgnoreNonRedundant = true;
       }},
      {{"--reason="}, [](Options& o) { o.optReason = ""; }},
      {{"-G", "g1"}, [](Options& o) { o.optGroup = "g1"; }},
      {{"-L", "x"}, [](Options& o) { o.optLuxi = "/run/q.sock"; }},
      {{"-L/s"}, [](Options& o) { o.optLuxi = "/s"; }},
      {{"--luxi="}, [](Options& o) { o.optLuxi = ""; }},
      {{"--print-instances", "--print-moves", "--no-headers", "--no-simulation"},
       [](Options& o) { o.optShowInsts = o.optPrintMoves = o.optNoHeaders = o.optNoSimulation = true; }},
      {{"-C"}, [](Options& o) { o.optShowCmds = "-"; }},
      {{"-Cout.sh"}, [](Options& o) { o.optShowCmds = "out.sh"; }},
      {{"--print-commands="}, [](Options& o) { o.optShowCmds = ""; }},
      {{"-d", "/o", "-S", "s", "-m", "h"}, [](Options& o) { o.optOutPath = "/o", o.optSaveCluster = "s", o.optMaster = "h"; }},
      {{"-m", ""}, [](Options&) {}},
      {{"--simulate", "s1", "--simulate", "s2"}, [](Options& o) { o.optNodeSim = S{"s2", "s1"}; }},
      {{"-O", "a", "-O", "b", "-O", "a"}, [](Options& o) { o.optOffline = S{"a", "b", "a"}; }},
      {{"--offline-maintenance", "--one-step-only", "--skip-non-redundant"},
       [](Options& o) { o.optOfflineMaintenance = o.optOneStepOnly = o.optSkipNonRedundant = true; }},
      {{"--no-capacity-checks", "--no-capacity-checks"}, [](Options& o) { o.optCapacity = false; }},
      {{"-v", "-v"}, [](Options& o) { o.optVerbose = 3; }},
      {{"-qqq"}, [](Options& o) { o.optVerbose = -2; }},
      {{"-q", "-v"}, [](Options&) {}},
      {{"--exclude-instances", "a,b,c"}, [](Options& o) { o.optExInst = S{"a", "b", "c"}; }},
      {{"--exclude-instances", "a", "--exclude-instances", "b"}, [](Options& o) { o.optExInst = S{"b"}; }},
      {{"--select-instances="}, [](Options&) {}},
      {{"--exclusion-tags="}, [](Options& o) { o.optExTags = S{}; }},
      {{"--restrict-allocation-to", "a,,b"}, [](Options& o) { o.optRestrictToNodes = S{"a", "", "b"}; }},
      {{"--restrict-allocation-to", " a,"}, [](Options& o) { o.optRestrictToNodes = S{" a", ""}; }},
      {{"--node-tags", "x,x"}, [](Options& o) { o.optNodeTags = S{"x", "x"}; }},
      {{"--mond"}, [](Options& o) { o.optMonD = true; }},
      {{"--mond", "--mond=no"}, [](Options&) {}},
      {{"--machine-readable=yes"}, [](Options& o) { o.optMachineReadable = true; }},
      {{"--priority", "high"}, [](Options& o) { o.optPriority = OpSubmitPriority::OpPrioHigh; }},
      {{"--disk-template", "drbd"}, [](Options& o) { o.optDiskTemplate = DiskTemplate::DTDrbd8; }},
      {{"--standard-alloc", "1024,512,2"}, [](Options& o) { o.optStdSpec = RSpec{2, 512, 1024, 1}; }},
      {{"--tiered-alloc", "1g,512,2,4"}, [](Options& o) { o.optTieredSpec = RSpec{2, 512, 1024, 4}; }},
      {{"--help", "--help"}, [](Options& o) { o.optShowHelp = true; }},
  };
  for (const auto& c : cases) {
    auto outcome = parseOptions(c.args);
    // A row that ends parsing must do so with status 0, so a value that is refused by mistake
    // (status 1) still fails.
    if (auto* e = std::get_if<ParseExit>(&outcome)) {
      // The standard requests end parsing; check the record through the request operations instead.
      EXPECT_EQ(e->status, 0) << c.args.front() << ": " << e->text;
      continue;
    }
    // The copy is made anew for each row; a shared one would carry the edits of earlier rows
    // along.
    Options expected = mirdex::cli::defaultOptions;
    c.expect(expected);
    EXPECT_EQ(std::get<ParseSuccess<Options>>(outcome).record, expected) << c.args.front();
  }
  // The separate word after an option with an optional argument stays positional.
  auto outcome = parseOptions({"--mond", "no", "-p", "name"});
  // Fatal on purpose: the std::get calls below would throw on the exit alternative.
  ASSERT_TRUE(std::holds_alternative<ParseSuccess<Options>>(outcome));
  // Neither --mond nor -p takes the word after it, so both words stay positional, in the order
  // given, and --mond is on in spite of the "no" behind it.
  EXPECT_EQ(std::get<ParseSuccess<Options>>(outcome).positional, (std::vector<std::string>{"no", "name"}));
  EXPECT_TRUE(std::get<ParseSuccess<Options>>(outcome).record.optMonD);
}

// The parser reaches the help, version and completion flags through these operations. They return
// a changed record and leave their argument as it was, which the last check confirms.
TEST(OptionsTest, StandardRequestsCopyTheRecord) {
  const auto& ops = standardOptions();
  // One field gets a value other than its default, so that a request which started from the
  // defaults, not from the record it was given, would be noticed.
  Options o = mirdex::cli::defaultOptions;
  o.optMaster = "m";
  Options h = ops.requestHelp(o);
  EXPECT_TRUE(ops.helpRequested(h));
  EXPECT_FALSE(ops.verRequested(h) || ops.compRequested(h));
  // Built on the result of the help request: a second request must add its flag and keep the
  // first.
  Options hv = ops.requestVer(h);
  EXPECT_TRUE(ops.helpRequested(hv) && ops.verRequested(hv) && !ops.compRequested(hv));
  EXPECT_TRUE(ops.compRequested(ops.requestComp(o)));
  EXPECT_EQ(hv.optMaster, "m");
  EXPECT_FALSE(o.optShowHelp);
}

// The field list is optional in the record, and comparing it with a plain list succeeds only when
// it is set. The rows with no fields thus require a present, empty list, which differs from the
// unset default that means -p was not given.
TEST(OptionsTest, NodeFieldLists) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> fields;
  };
  // A leading "+" becomes an element of its own and the rest is split at the commas. "+,name"
  // leaves ",name", which splits into "" and "name" and gives {"+", "", "name"}; "+" alone leaves
  // nothing and gives {"+"}. A trailing comma adds an empty last element, and a second -p replaces
  // the first list.
  const Case cases[] = {
      {{"-p"}, {}},
      {{"--print-nodes="}, {}},
      {{"-pname,status"}, {"name", "status"}},
      {{"-p+name"}, {"+", "name"}},
      {{"-p+"}, {"+"}},
      {{"-p+,name"}, {"+", "", "name"}},
      {{"-pname,"}, {"name", ""}},
      {{"-pa", "-pb"}, {"b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.args).optShowNodes, c.fields) << c.args.front();
}

// The first table fixes the exact refusal texts, the second the values stored for accepted
// arguments.
TEST(OptionsTest, NumberArguments) {
  struct Case {
    std::vector<std::string> args;
    std::string message;  // "" when accepted
  };
  // Text is refused before ranges are looked at: "10x" has leftover characters, while "2.5" for a
  // whole number cannot be parsed at all. Range ends are included, so --max-cpu 1000 passes and
  // 1000.5 does not. NaN gets the range message; 0 and -2, although inside the range, fail the
  // separate >0 rule of --max-cpu. The first refused argument decides the message, and a refusal
  // wins over an earlier --help.
  const Case cases[] = {
      {{"-g", "0.5"}, ""},
      {{"-g0.5"}, ""},
      {{"-g", "+1"}, "min gain: cannot parse string '+1'"},
      {{"--max-length", "2.5"}, "max solution length: cannot parse string '2.5'"},
      {{"--max-length", "10x"}, "max solution length: leftover characters when parsing '10x': 'x'"},
      {{"--max-length", "99999999999999999999"}, "max solution length: cannot parse string '99999999999999999999'"},
      {{"--job-delay="}, "job delay: cannot parse string ''"},
      {{"--job-delay", "1 "}, "job delay: leftover characters when parsing '1 ': ' '"},
      {{"--max-cpu", "0"}, "Invalid value of the max-cpu ratio, expected >0"},
      {{"--max-cpu", "-2"}, "Invalid value of the max-cpu ratio, expected >0"},
      {{"--max-cpu", "abc"}, "parsing max-cpu: cannot parse string 'abc'"},
      {{"--spindle-use", "-1"}, "Invalid value of the spindle-use (expected >= 0)"},
      {{"--spindle-use", "1.5"}, "parsing spindle-use: cannot parse string '1.5'"},
      {{"--target-resources", "x"}, "target resources: cannot parse string 'x'"},
      {{"--static-kvm-node-memory", "x"}, "static node memory: cannot parse string 'x'"},
      {{"-e", "x"}, "min score: cannot parse string 'x'"},
      {{"--minimal-resources", "x"}, "minimal resources: cannot parse string 'x'"},
      {{"--min-gain-limit", "x"}, "min gain limit: cannot parse string 'x'"},
      {{"--min-disk", "x"}, "min free disk space: cannot parse string 'x'"},
      {{"--priority", "High"}, "Unknown priority 'High'"},
      {{"--mond=YES"}, "Invalid choice 'YES', pass one of 'yes' or 'no'"},
      {{"--machine-readable="}, "Invalid choice '', pass one of 'yes' or 'no'"},
      {{"--disk-template", "DRBD"}, "Invalid string value for type DiskTemplate: \"DRBD\""},
      {{"--max-cpu", "0", "-g", "x"}, "Invalid value of the max-cpu ratio, expected >0"},
      {{"--help", "--max-cpu", "0"}, "Invalid value of the max-cpu ratio, expected >0"},
      {{"--target-resources", "1e308"}, "target resources 1.0e308 is outside the accepted range -100000 to 100000"},
      {{"--target-resources", "-100000.5"},
       "target resources -100000.5 is outside the accepted range -100000 to 100000"},
      {{"--minimal-resources", "NaN"}, "minimal resources NaN is outside the accepted range -100000 to 100000"},
      {{"--minimal-resources", "Infinity"},
       "minimal resources Infinity is outside the accepted range -100000 to 100000"},
      {{"--static-kvm-node-memory", "-9223372036854775808"},
       "static node memory -9223372036854775808 is outside the accepted range -68719476736 to 68719476736"},
      {{"--static-kvm-node-memory", "68719476737"},
       "static node memory 68719476737 is outside the accepted range -68719476736 to 68719476736"},
      {{"--standard-alloc", "1,9223372036854775807,1"},
       "standard specs memory 9223372036854775807 is outside the accepted range -68719476736 to 68719476736"},
      {{"--tiered-alloc", "1,1,68719476737"},
       "tiered specs cpus 68719476737 is outside the accepted range -68719476736 to 68719476736"},
      {{"--max-cpu", "1e20"}, "max-cpu ratio 1.0e20 is outside the accepted range -1000 to 1000"},
      {{"--max-cpu", "1000.5"}, "max-cpu ratio 1000.5 is outside the accepted range -1000 to 1000"},
      {{"--max-cpu", "NaN"}, "max-cpu ratio NaN is outside the accepted range -1000 to 1000"},
      {{"--max-cpu", "1000"}, ""},
      {{"--min-disk", "1001"}, "min free disk space 1001 is outside the accepted range -1000 to 1000"},
      {{"--min-disk", "-Infinity"}, "min free disk space -Infinity is outside the accepted range -1000 to 1000"},
      {{"--min-disk", "-1000"}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.args), c.message) << c.args.front();

  struct Value {
    std::vector<std::string> args;
    // Looks at the named fields alone, unlike the whole-record comparison in
    // EachSetterChangesOnlyItsField.
    std::function<bool(const Options&)> holds;
  };
  // Comparing floating-point values with == works because the parsed text and the literal denote
  // the same double, as with "1e-3" and 0.001. The word after -g is its argument even when it
  // begins with a minus sign. Whole numbers may be hexadecimal (0x10 is 16), and a leading blank
  // is accepted, whereas the table above refuses a trailing one.
  const Value values[] = {
      {{"--min-gain=1e-3"}, [](const Options& o) { return o.optMinGain == 0.001; }},
      {{"-g", "-1"}, [](const Options& o) { return o.optMinGain == -1.0; }},
      {{"-g", "0.1", "-g", "0.2"}, [](const Options& o) { return o.optMinGain == 0.2; }},
      {{"-l", "0x10"}, [](const Options& o) { return o.optMaxLength == 16; }},
      {{"--job-delay", " 2"}, [](const Options& o) { return o.optJobDelay == 2.0; }},
      {{"--min-disk", "1.5"}, [](const Options& o) { return o.optMdsk == 1.5; }},
      {{"--static-kvm-node-memory", "-5"}, [](const Options& o) { return o.optStaticKvmNodeMemory == -5; }},
      {{"--max-cpu", "0.25"}, [](const Options& o) { return o.optMcpu == 0.25; }},
      {{"--spindle-use", "0"}, [](const Options& o) { return o.optSpindleUse == 0; }},
      {{"--target-resources", "100000", "--minimal-resources", "-100000"},
       [](const Options& o) { return o.optTargetResources == 100000 && o.optMinResources == -100000; }},
      {{"--static-kvm-node-memory", "68719476736"},
       [](const Options& o) { return o.optStaticKvmNodeMemory == 68719476736; }},
      {{"-e", "1e-3", "--target-resources", "3", "--minimal-resources", "4", "--min-gain-limit", "5"},
       [](const Options& o) {
         // The four values differ from each other, so two setters with swapped fields would be
         // caught.
         return o.optMinScore == 1e-3 && o.optTargetResources == 3 && o.optMinResources == 4 &&
                o.optMinGainLim == 5;
       }},
  };
  // When a row is refused, parsed reports the exit and hands back the defaults, so the predicate
  // still has a record to examine.
  for (const auto& v : values) EXPECT_TRUE(v.holds(parsed(v.args))) << v.args.front();
}

// Calls the parser behind --standard-alloc and --tiered-alloc directly, which lets one table
// compare accepted specifications and error texts.
TEST(OptionsTest, InstanceSpecifications) {
  struct Case {
    std::string description, text;
    Result<RSpec> expected;
  };
  // The text runs disk, memory, cpus and optionally spindles, but RSpec is filled from cpus
  // backwards: "1024,512,2" gives RSpec{2, 512, 1024, 1}, where 1 is the spindle count used when
  // the fourth part is absent. The number of parts is checked first, so "" and five parts get the
  // general message. "1024,512,2," has four parts, the last one empty, and fails as spindles.
  // Parts are read from left to right: "x,512,y" complains about the disk.
  const Case cases[] = {
      {"standard", "1024,512,2", Ok(RSpec{2, 512, 1024, 1})},
      {"tiered", "1024,512,2,4", Ok(RSpec{2, 512, 1024, 4})},
      {"standard", "1024,512,0", Ok(RSpec{0, 512, 1024, 1})},
      {"standard", "1024,512", Bad("Invalid standard specification: '1024,512', expected disk,ram,cpu")},
      {"standard", "1,2,3,4,5", Bad("Invalid standard specification: '1,2,3,4,5', expected disk,ram,cpu")},
      {"tiered", "", Bad("Invalid tiered specification: '', expected disk,ram,cpu")},
      {"standard", "1024,512,2,", Bad("standard specs spindles: cannot parse string ''")},
      {"tiered", "x,512,y", Bad("tiered specs disk: Can't parse string 'x'")},
      {"tiered", "1,5q,2", Bad("tiered specs memory: Unknown unit 'q'")},
      {"standard", "1,2, 3", Ok(RSpec{3, 2, 1, 1})},
      {"standard", "1,2,3 ", Bad("standard specs cpus: leftover characters when parsing '3 ': ' '")},
  };
  // The description goes into the error text, which is why the rows vary it along with the
  // specification.
  for (const auto& c : cases) EXPECT_EQ(parseISpecString(c.description, c.text), c.expected) << c.text;
  // Through the option, a refused second occurrence ends parsing although the first was valid.
  EXPECT_EQ(refusal({"--standard-alloc", "1,2,3", "--standard-alloc", "1,2"}),
            "Invalid standard specification: '1,2', expected disk,ram,cpu");
}

TEST(OptionsTest, CompletionListingOfChoiceOptions) {
  // One line per descriptor, in the order passed in. The order of the choices is part of the
  // expected text too, so reordering a choice list breaks this test.
  EXPECT_EQ(completionListing(std::vector<OptDescriptor>{oPriority, oDiskTemplate, oMachineReadable, oMonD,
                                                         genOLuxiSocket("/s"), oSpindleUse},
                              {}),
            "--priority choices=low,normal,high\n"
            "--disk-template choices=diskless,file,sharedfile,plain,blockdev,drbd,rbd,ext,gluster\n"
            "--machine-readable choices=yes,no\n"
            "--mond choices=yes,no\n"
            "-L,--luxi file\n"
            "--spindle-use float\n");
}

TEST(OptionsTest, SocketOptionFollowsTheRootPrefix) {
  // The pointer from getenv may no longer be valid once the variable is changed, so the value is
  // copied first; afterwards the pointer serves only to tell a variable that was unset from one
  // that was set.
  const char* old = std::getenv("CORVEL_ROOTDIR");
  const std::string saved = old ? old : "";
  ::setenv("CORVEL_ROOTDIR", "/srv/root", 1);
  // Must run while the variable holds the test's prefix, since the help text made here already
  // contains the finished path.
  OptDescriptor luxi = oLuxiSocket();
  // Restored before the first check, so a failing expectation cannot leave the changed prefix to
  // later tests. A variable that did not exist is removed again, not set to an empty string.
  if (old)
    ::setenv("CORVEL_ROOTDIR", saved.c_str(), 1);
  else
    ::unsetenv("CORVEL_ROOTDIR");
  // Compared up to the prefix alone; the rest of the path is taken from the help text further
  // down.
  EXPECT_EQ(luxi.descriptor.help.rfind("collect data via Luxi, optionally using the given SOCKET path [/srv/root/", 0),
            0u)
      << luxi.descriptor.help;
  EXPECT_EQ(luxi.descriptor.help.back(), ']');
  // A reference into luxi, which has to outlive it. std::get throws if the option's argument is
  // not of the optional kind.
  const auto& setter = std::get<OptionalArgument<Options>>(luxi.descriptor.argument).setter;
  const std::string help = luxi.descriptor.help;
  // Takes what stands between the first '[' and the closing ']', relying on the check above that
  // ']' comes last. For "a [/q]" the size is 6 and '[' is at 2, so 6 - 2 - 2 = 2 characters from
  // position 3 give "/q".
  const std::string path = help.substr(help.find('[') + 1, help.size() - help.find('[') - 2);
  // nullopt stands for the option given without a value; the path stored then must be the very one
  // the help text announces.
  EXPECT_EQ(setter(std::nullopt, mirdex::cli::defaultOptions).value().optLuxi, path);
  EXPECT_EQ(usageHelp("x", std::vector<OptDescriptor>{genOLuxiSocket("/q")}),
            "x (corvel) version v3.1.2\nUsage: x [OPTION...]\n"
            "  -L[SOCKET]  --luxi[=SOCKET]  collect data via Luxi, optionally using the given SOCKET path [/q]\n");
}

TEST(OptionsTest, GenericOptionsComeInVersionHelpCompletionOrder) {
  // Fatal, because the lines below index the list.
  ASSERT_EQ(genericOpts.size(), 3u);
  EXPECT_EQ(genericOpts[0].descriptor.longNames, std::vector<std::string>{"version"});
  EXPECT_EQ(genericOpts[1].descriptor.longNames, std::vector<std::string>{"help"});
  EXPECT_EQ(genericOpts[2].descriptor.longNames, std::vector<std::string>{"help-completion"});
  EXPECT_TRUE(genericOpts[2].descriptor.shortNames.empty());
}

TEST(OptionsTest, AlgorithmOptionsFromTheCommandLine) {
  // Two different records are named defaultOptions: the command line's, converted here, and the
  // algorithm's own. They are kept apart by full qualification.
  const AlgorithmOptions d = fromCLIOptions(mirdex::cli::defaultOptions);
  const AlgorithmOptions& a = corvel::mirdex::defaultOptions;
  // The two sets of defaults are defined separately and must agree, or a run without options would
  // behave differently from a direct use of the algorithm's defaults. A field added to
  // AlgorithmOptions needs its own line here, as the records are compared field by field.
  EXPECT_EQ(d.algDiskMoves, a.algDiskMoves);
  EXPECT_EQ(d.algInstanceMoves, a.algInstanceMoves);
  EXPECT_EQ(d.algRestrictedMigration, a.algRestrictedMigration);
  EXPECT_EQ(d.algIgnoreSoftErrors, a.algIgnoreSoftErrors);
  EXPECT_EQ(d.algEvacMode, a.algEvacMode);
  EXPECT_EQ(d.algMinGain, a.algMinGain);
  EXPECT_EQ(d.algMinGainLimit, a.algMinGainLimit);
  EXPECT_EQ(d.algCapacity, a.algCapacity);
  EXPECT_EQ(d.algCapacityIgnoreGroups, a.algCapacityIgnoreGroups);
  EXPECT_EQ(d.algRestrictToNodes, a.algRestrictToNodes);
  EXPECT_EQ(d.algAcceptExisting, a.algAcceptExisting);

  // The options given move their fields away from the defaults, so a field that the conversion
  // forgot to copy would keep its default and fail.
  const AlgorithmOptions s = fromCLIOptions(parsed({"--no-disk-moves", "--no-instance-moves", "--restricted-migration",
                                                    "--ignore-soft-errors", "-E", "-g", "0.5", "--min-gain-limit",
                                                    "0.7", "--no-capacity-checks", "--restrict-allocation-to", "a,b",
                                                    "--accept-existing-errors"}));
  EXPECT_FALSE(s.algDiskMoves);
  EXPECT_FALSE(s.algInstanceMoves);
  EXPECT_TRUE(s.algRestrictedMigration && s.algIgnoreSoftErrors && s.algEvacMode && s.algAcceptExisting);
  EXPECT_EQ(s.algMinGain, 0.5);
  EXPECT_EQ(s.algMinGainLimit, 0.7);
  EXPECT_FALSE(s.algCapacity);
  // None of the options above fills this list, so it stays empty even with the capacity checks
  // turned off.
  EXPECT_TRUE(s.algCapacityIgnoreGroups.empty());
  EXPECT_EQ(s.algRestrictToNodes, (std::vector<std::string>{"a", "b"}));
}

TEST(OptionsTest, ParserEntryStartsFromTheDefaults) {
  // No starting record is passed in, unlike with parseOptsInner. The word "a" stands between two
  // options, which shows that a positional word does not end option reading: "-O n" after it is
  // still applied.
  auto [opts, positional] = mirdex::cli::parseOpts({"-v", "a", "-O", "n"}, "morit", {oVerbose, oOfflineNode}, {});
  Options expected = mirdex::cli::defaultOptions;
  // One -v on top of the default verbosity of 1.
  expected.optVerbose = 2;
  expected.optOffline = {"n"};
  EXPECT_EQ(opts, expected);
  EXPECT_EQ(positional, std::vector<std::string>{"a"});
}
