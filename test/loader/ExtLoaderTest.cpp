/*
 * Runs the loading stage on small inputs and compares the cluster, the warnings and the exact
 * error texts it gives back. Most tests fill a LoadOptions, hand it to loadExternalDataResult with
 * a constant clock, and inspect the Result; the last one covers the way back, from a cluster to a
 * state file. The remote and monitoring backends live in one table shared by the whole process, so
 * a test that registers one first takes a BackendsGuard. Input that is not among the examples is
 * written to the test temporary directory just before the load that reads it.
 */
#include "Corvel/Mirdex/ExtLoader.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "Corvel/Mirdex/Backend/Text.hpp"
#include "Corvel/Utils/IoError.hpp"

#include "../support/Files.hpp"

using namespace corvel;
using namespace corvel::mirdex;

namespace {

// The path is joined by literal concatenation, so MIRDEX_TEST_DATA must expand to a string
// literal. The three constants below are built from this one and have to stay after it.
const std::string kExamples = MIRDEX_TEST_DATA "/../../examples";
const std::string kSmall = kExamples + "/small-drbd.state";
const std::string kMixed = kExamples + "/mixed.state";
const std::string kRequest = kExamples + "/ialloc/relocate.json";

ClockTime fixedClock() { return ClockTime{1000, 0}; }

// The stream is a temporary, so it is flushed and closed at the end of its statement, before the
// caller gets the path. Binary mode keeps the bytes exactly as given, and a name used twice
// overwrites the earlier file.
std::string writeTemp(const std::string& name, const std::string& text) {
  std::string path = testing::TempDir() + "/" + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

using mirdex_test::readFile;

// Restores the remote backend table after a test that registers one.
struct BackendsGuard {
  // A copy of the whole table, taken before the test changes it. The destructor puts it back even
  // when a fatal assertion leaves the test early.
  RemoteBackends saved = remoteBackends();
  ~BackendsGuard() { remoteBackends() = saved; }
};

// Which source a loaded cluster came from, by a name only that source has.
std::string sourceOf(const Result<LoadedCluster>& r) {
  // The order of the checks matters: an empty node list must be caught before front() is called,
  // and the names are tried before the count, so a simulated cluster of seven nodes would still be
  // reported as a simulation. Whatever matches nothing counts as the text source.
  if (r.isBad()) return "error: " + r.error();
  const auto& nodes = r.value().data.cdNodes;
  if (nodes.empty()) return "empty";
  const std::string first = nodes.elems().front().name;
  if (first == "node-01-001") return "simulation";
  if (first == "remote") return "rapi";
  if (nodes.size() == 7) return "request";
  return "text";
}

// The table fixes the order of choice. More than one of master, socket and data file is refused,
// even with a simulation beside them, and that message carries no load prefix. A data file wins
// over a simulation and over a request, and a socket wins over a request even when its backend is
// not registered: the load fails instead of falling back.
TEST(ExtLoaderTest, SourcePrecedence) {
  BackendsGuard guard;
  const std::string conflict = "error: Only one of the rapi, luxi, and data files options should be given.";
  const std::string failed = "error: failed to load data, aborting: ";
  struct Case {
    std::string master;
    std::optional<std::string> luxi, data, ialloc;
    std::vector<std::string> sim;
    std::string expected;
  } cases[] = {
      {"", std::nullopt, kSmall, std::nullopt, {}, "text"},
      {"", std::nullopt, std::nullopt, kRequest, {}, "request"},
      {"", std::nullopt, std::nullopt, std::nullopt, {"p,2,1000,1000,2"}, "simulation"},
      {"", std::nullopt, kSmall, std::nullopt, {"p,2,1000,1000,2"}, "simulation"},
      {"", std::nullopt, kSmall, kRequest, {}, "text"},
      {"", "/run/luxi", std::nullopt, kRequest, {}, failed + "the query socket backend (-L) is not available"},
      {"cluster.example.com", std::nullopt, std::nullopt, std::nullopt, {},
       failed + "the remote HTTP interface backend (-m) is not available"},
      {"cluster.example.com", std::nullopt, kSmall, std::nullopt, {"p,2,1000,1000,2"}, conflict},
      {"", "/run/luxi", kSmall, std::nullopt, {}, conflict},
      {"", std::nullopt, std::nullopt, std::nullopt, {}, failed + "No backend selected! Exiting."},
      {"", std::nullopt, std::nullopt, std::nullopt, {"p,2"}, failed + "Invalid cluster specification, expected 6 "
                                                              "comma-separated sections (allocation policy, node count, "
                                                              "disk size, memory size, number of CPUs, spindles) but got "
                                                              "2: 'p,2'"},
  };
  for (const auto& c : cases) {
    LoadOptions o;
    o.optMaster = c.master;
    o.optLuxi = c.luxi;
    o.optDataFile = c.data;
    o.optIAllocSrc = c.ialloc;
    o.optNodeSim = c.sim;
    EXPECT_EQ(sourceOf(loadExternalDataResult(o, fixedClock)), c.expected)
        << c.master << " " << c.luxi.value_or("-") << " " << c.data.value_or("-") << " " << c.ialloc.value_or("-");
  }

  // A registered remote source is used, and an I/O failure inside a guarded source becomes its message.
  remoteBackends().rapi = [](const std::string& master) -> Result<ClusterData> {
    // Checks that the master name reaches the backend unchanged.
    EXPECT_EQ(master, "cluster.example.com");
    ClusterData cd = emptyCluster();
    cd.cdGroups = mirdex::Container<Group>::fromList({{0, create("g", "u", AllocPolicy::AllocPreferred, {}, defIPolicy, {})}});
    // The node's name is what sourceOf recognises as the rapi source.
    cd.cdNodes = mirdex::Container<Node>::fromList({{0, create("remote", 1, 0, 1, 1, 1, 1, 1, false, 1, 1, 0, false)}});
    return Ok(cd);
  };
  remoteBackends().luxi = [](const std::string& path) -> Result<ClusterData> {
    // The body only throws, so the lambda needs its explicit return type; without it the type
    // would be deduced as void.
    throw ioErrorFromErrno(ECONNREFUSED, "connect", path);
  };
  LoadOptions o;
  o.optMaster = "cluster.example.com";
  EXPECT_EQ(sourceOf(loadExternalDataResult(o, fixedClock)), "rapi");
  // The master has to go before the socket path is set, or the two would count as conflicting
  // sources.
  o.optMaster.clear();
  o.optLuxi = "/run/luxi";
  auto r = loadExternalDataResult(o, fixedClock);
  ASSERT_TRUE(r.isBad());
  // rfind with position 0 tests for a prefix. The rest of the message is the system's own text for
  // the error code and is left unchecked.
  EXPECT_EQ(r.error().rfind("failed to load data, aborting: /run/luxi: connect: ", 0), 0u) << r.error();
  o = LoadOptions{};
  o.optDataFile = testing::TempDir() + "/missing.state";
  EXPECT_EQ(loadExternalDataResult(o, fixedClock).error().rfind("failed to load data, aborting: ", 0), 0u);
}

// An options record of the roles' shape: the loading stage takes the fields it needs by name.
struct RoleOptions {
  bool optShowNodes = false;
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

TEST(ExtLoaderTest, TakesAnyOptionsRecordWithTheFields) {
  RoleOptions o;
  o.optNodeSim = {"p,2,1000,1000,2"};
  o.optVerbose = 0;
  LoadOptions l = toLoadOptions(o);
  // Both values differ from the defaults, so they can only have come from the record. The load
  // below takes the same record directly and returns the cluster itself, not a Result; the
  // specification asks for 2 nodes.
  EXPECT_EQ(l.optNodeSim, o.optNodeSim);
  EXPECT_EQ(l.optVerbose, 0);
  EXPECT_EQ(loadExternalData(o).cdNodes.size(), 2u);
}

TEST(ExtLoaderTest, UtilisationLines) {
  EXPECT_EQ(readUtilisationLine("web1 1 2.5 3e1 0").value(),
            std::make_pair(std::string("web1"), DynUtil{1.0, 2.5, 30.0, 0.0}));
  // Fields are split at single spaces: a doubled space yields an extra empty field and a tab does
  // not separate, so both lines are refused whole. Of two bad numbers the first is named. The
  // 300-byte cut applies to the quoted part alone: "w " and 400 x's make 402 bytes, quoted as "w "
  // plus 298 x's and dots, while exactly 300 bytes get no dots and 301 do.
  struct Case {
    std::string line, message;
  } cases[] = {
      {"", "Cannot parse line "},
      {"web1  1 2 3 4", "Cannot parse line web1  1 2 3 4"},
      {"web1 1 2 3", "Cannot parse line web1 1 2 3"},
      {"web1\t1 2 3 4", "Cannot parse line web1\t1 2 3 4"},
      {"web1 1 x 3 y", "web1: cannot parse string 'x'"},
      // A long line, name or number is quoted by its first 300 bytes, as the state reader quotes.
      {"w " + std::string(400, 'x'), "Cannot parse line w " + std::string(298, 'x') + "..."},
      {std::string(300, 'a'), "Cannot parse line " + std::string(300, 'a')},
      {std::string(301, 'a'), "Cannot parse line " + std::string(300, 'a') + "..."},
      {std::string(400, 'n') + " 1 x 3 4", std::string(300, 'n') + "...: cannot parse string 'x'"},
      {"web1 1 " + std::string(400, '7') + "x 3 4",
       "web1: leftover characters when parsing '" + std::string(300, '7') + "...': 'x'"},
  };
  for (const auto& c : cases) EXPECT_EQ(readUtilisationLine(c.line).error(), c.message) << c.line;
}

// The file that holds a bad line is named; one that cannot be read is an error of its own, with
// no load prefix.
TEST(ExtLoaderTest, UtilisationFileNamedInItsRefusals) {
  LoadOptions o;
  o.optDataFile = kMixed;
  // The first line is good, so the refusal must come from the second one, whose 100000 bytes are
  // cut to 300 in the message.
  const std::string path = writeTemp("util-long.txt", "web1 1 2 3 4\n" + std::string(100000, 'z') + "\n");
  o.optDynuFile = path;
  EXPECT_EQ(loadExternalDataResult(o, fixedClock).error(),
            "can't parse utilisation data: " + path + ": Cannot parse line " + std::string(300, 'z') + "...");
  o.optDynuFile = testing::TempDir() + "/no-such-util.txt";
  EXPECT_EQ(loadExternalDataResult(o, fixedClock).error(),
            *o.optDynuFile + ": openFile: does not exist (No such file or directory)");
}

TEST(ExtLoaderTest, UtilisationTagsAndSelections) {
  LoadOptions o;
  o.optDataFile = kMixed;
  // The same instance appears under its short and its full name, and the values of the later line
  // are the ones expected below. A name the cluster does not have is passed over without an error.
  o.optDynuFile = writeTemp("util.txt", "web1 1 2 3 4\nweb1.example.com 5 6 7 8\nunknown 1 1 1 1\n");
  o.optExTags = std::vector<std::string>{"service"};
  o.optSelInst = {"web2", "db1"};
  // db1 is both selected and excluded; exclusion wins.
  o.optExInst = {"db1"};
  ClusterData cd = loadExternalDataResult(o, fixedClock).value().data;
  const Instance& web1 = find(0, cd.cdInstances);
  EXPECT_EQ(web1.util(), (DynUtil{5, 6, 7, 8}));
  EXPECT_EQ(web1.exclTags(), (std::vector<std::string>{"service:web"}));
  EXPECT_FALSE(web1.movable);                     // not selected
  EXPECT_TRUE(find(1, cd.cdInstances).movable);   // web2
  EXPECT_FALSE(find(2, cd.cdInstances).movable);  // db1, selected and excluded

  o.optIgnoreDynu = true;
  // web1 refers into the instances of the old cluster, so after this assignment they are looked up
  // afresh.
  cd = loadExternalDataResult(o, fixedClock).value().data;
  EXPECT_EQ(find(0, cd.cdInstances).util(), zeroUtil);
  EXPECT_EQ(find(3, cd.cdInstances).util(), zeroUtil);

  // optIgnoreDynu is still set, yet the file is read and checked all the same. The blank line is
  // refused before the bad number after it is reached, which is why the message ends with an empty
  // quotation.
  o.optDynuFile = writeTemp("util-bad.txt", "web1 1 2 3 4\n\nweb2 x 1 1 1\n");
  EXPECT_EQ(loadExternalDataResult(o, fixedClock).error(),
            "can't parse utilisation data: " + *o.optDynuFile + ": Cannot parse line ");
  // The utilisation file is read before the source is looked for.
  LoadOptions none;
  // Both lines are bad in different ways; the message must name the first. No source is set
  // either, and that error must not appear instead.
  none.optDynuFile = writeTemp("util-bad2.txt", "web2 x 1 1 1\nweb3 y");
  EXPECT_EQ(loadExternalDataResult(none, fixedClock).error(),
            "can't parse utilisation data: " + *none.optDynuFile + ": web2: cannot parse string 'x'");
  // Without this the bad utilisation file would be reported before the selection is looked at.
  o.optDynuFile.reset();
  o.optSelInst = {"nothing"};
  EXPECT_EQ(loadExternalDataResult(o, fixedClock).error(),
            R"(failed to load data, aborting: Unknown instance(s): ["nothing"])");
}

TEST(ExtLoaderTest, WarningsMonitoringAndVerbosity) {
  BackendsGuard guard;
  // n1 reports 1000 MiB less free memory than its instances explain.
  std::string text = text::serializeCluster(text::parseData(readFile(kSmall)).value()).value();
  // 7 is the length of "|30720|", and the replacement is equally long. The first match belongs to
  // node1, whose free memory drops from 30720 to 29720, the 1000 MB named in the warning.
  text.replace(text.find("|30720|"), 7, "|29720|");
  LoadOptions o;
  o.optDataFile = writeTemp("warn.state", text);
  auto r = loadExternalDataResult(o, fixedClock).value();
  EXPECT_EQ(r.warnings, (std::vector<std::string>{"node node1.example.com is missing 1000 MB ram and 0 GB disk"}));
  // Level 0 drops the text of the warning but not the finding: the node still carries the missing
  // 1000 in xMem.
  o.optVerbose = 0;
  auto quiet = loadExternalDataResult(o, fixedClock).value();
  EXPECT_TRUE(quiet.warnings.empty());
  EXPECT_EQ(find(0, quiet.data.cdNodes).xMem, 1000);
  // A negative level does not silence warnings as 0 does.
  o.optVerbose = -1;
  EXPECT_EQ(loadExternalDataResult(o, fixedClock).value().warnings.size(), 1u);

  // The two monitoring settings have no effect until optMonD is on, so a file that does not exist
  // does no harm here.
  o.optMonDExitMissing = true;
  o.optMonDFile = "/nonexistent";
  EXPECT_TRUE(loadExternalDataResult(o, fixedClock).isOk());
  o.optMonD = true;
  EXPECT_EQ(loadExternalDataResult(o, fixedClock).error(), "the monitoring data backend (--mond) is not available");
  // The false in the pair reports that some data was not available. That is an error only while
  // optMonDExitMissing is set; with it cleared, the same answer loads.
  remoteBackends().monitoring = [](const ClusterData& cd, bool, const std::optional<std::string>&, bool) {
    return std::make_pair(cd, false);
  };
  EXPECT_EQ(loadExternalDataResult(o, fixedClock).error(), "Not all required data available");
  o.optMonDExitMissing = false;
  EXPECT_TRUE(loadExternalDataResult(o, fixedClock).isOk());
  // A data file that cannot be read is a failure like the others, not an escaping exception.
  remoteBackends().monitoring = [](const ClusterData&, bool, const std::optional<std::string>& file,
                                   bool) -> std::pair<ClusterData, bool> {
    // The path is the one still held in optMonDFile. The load must fail although
    // optMonDExitMissing is now off: that switch forgives missing data, not a failed read.
    throw IOError(IOErrorType::NoSuchThing, "openFile", "No such file or directory", *file);
  };
  EXPECT_EQ(loadExternalDataResult(o, fixedClock).error(),
            "/nonexistent: openFile: does not exist (No such file or directory)");
}

// A negative simulated node count gives a group without nodes, as 0 does (the run goes on), and
// is named in a notice; other sources never look at the counts.
TEST(ExtLoaderTest, NegativeSimulatedCountsNoticed) {
  const auto notice = [](const std::string& spec, int64_t count) {
    return "node count " + std::to_string(count) + " in '" + spec + "' is negative: its group has no nodes";
  };
  // The node count is the total over the specifications: in the last case 0 + 2 + 0 gives 2 nodes
  // in 3 groups. Notices follow the order of the specifications, and a count of 0 gives none.
  // Specifications with five sections load as well as those with six.
  struct Case {
    std::vector<std::string> specs;
    std::size_t nodes;
    std::vector<std::string> notices;
  } cases[] = {
      {{"p,3,1024,1024,4"}, 3, {}},
      {{"p,0,1024,1024,4"}, 0, {}},
      {{"p,-1,1024,1024,4"}, 0, {notice("p,-1,1024,1024,4", -1)}},
      {{"u,-2,1,1,1", "p,2,1024,1024,4", "a,-30,1,1,1,1"},
       2,
       {notice("u,-2,1,1,1", -2), notice("a,-30,1,1,1,1", -30)}},
  };
  for (const auto& c : cases) {
    LoadOptions o;
    o.optNodeSim = c.specs;
    auto r = loadExternalDataResult(o, fixedClock);
    ASSERT_TRUE(r.isOk()) << r.error();
    EXPECT_EQ(r.value().data.cdNodes.size(), c.nodes) << c.specs.front();
    EXPECT_EQ(r.value().notices, c.notices) << c.specs.front();
    // A specification with a negative count still adds its group, so later groups keep their
    // positions.
    EXPECT_EQ(r.value().data.cdGroups.size(), c.specs.size());
  }
}

TEST(ExtLoaderTest, BundledExamplesLoadCleanly) {
  for (const auto& path : {kSmall, kMixed}) {
    LoadOptions o;
    o.optDataFile = path;
    auto r = loadExternalDataResult(o, fixedClock);
    ASSERT_TRUE(r.isOk()) << path << ": " << r.error();
    EXPECT_TRUE(r.value().warnings.empty()) << path << ": " << show(r.value().warnings);
    // Written again, the state reads back to the same text (the "?" node of the mixed cluster
    // becomes its all-zero form on the first write).
    std::string once = text::serializeCluster(r.value().data).value();
    // The text is compared with its own second writing, not with the file, because the mixed
    // example changes form on the first write. Only the small one must match its file byte for
    // byte.
    EXPECT_EQ(text::serializeCluster(text::parseData(once).value()).value(), once) << path;
    if (path == kSmall) {
      EXPECT_EQ(once, readFile(path));
    }
  }
  LoadOptions o;
  o.optDataFile = kMixed;
  ClusterData mixed = loadExternalDataResult(o, fixedClock).value().data;
  EXPECT_EQ(mixed.cdGroups.size(), 2u);
  // Being offline does not clear a node's figures: node 2 keeps its 65536 of memory, while node 5
  // is offline with nothing.
  EXPECT_TRUE(find(2, mixed.cdNodes).offline);
  EXPECT_EQ(find(2, mixed.cdNodes).tMem, 65536.0);
  EXPECT_TRUE(find(5, mixed.cdNodes).offline);
  EXPECT_EQ(find(5, mixed.cdNodes).tMem, 0.0);
  EXPECT_EQ(find(0, mixed.cdInstances).locationScore, 1);
}

// saveFileName puts in a dot only when the extension is not empty and does not already start with
// one, so "original" and ".balanced" give names of the same form.
TEST(ExtLoaderTest, SavingStates) {
  struct Case {
    std::string ext, expected;
  } cases[] = {{"original", "/tmp/s.original"}, {".balanced", "/tmp/s.balanced"}, {"", "/tmp/s"}};
  for (const auto& c : cases) EXPECT_EQ(saveFileName("/tmp/s", c.ext), c.expected);

  ClusterData cd = text::parseData(readFile(kSmall)).value();
  testing::internal::CaptureStderr();
  // Without a base name nothing is to be saved: the call succeeds and prints no message.
  EXPECT_TRUE(saveData(std::nullopt, "original", "before balancing", cd).isOk());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  const std::string base = testing::TempDir() + "/saved";
  testing::internal::CaptureStderr();
  // The second argument becomes the file's extension, the third goes into the message on standard
  // error.
  maybeSaveData(base, "original", "before balancing", cd);
  maybeSaveData(base, "balanced", "after balancing", cd);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "The cluster state before balancing has been written to file '" + base + ".original'\n"
            "The cluster state after balancing has been written to file '" + base + ".balanced'\n");
  // The small example suits this comparison because it is already in the form the serializer
  // writes.
  EXPECT_EQ(readFile(base + ".original"), readFile(kSmall));
  EXPECT_EQ(readFile(base + ".balanced"), readFile(kSmall));

  // An empty tag would be written as an empty line, which ends a section, so the cluster is
  // refused instead of producing a file that reads back differently.
  cd.cdTags = {""};
  EXPECT_EQ(saveData(base, "bad", "x", cd).error(),
            "Cannot write the text state file: cluster tag list: an empty cluster tag would end its section");
  // The cluster is parsed anew because cd now holds the empty tag, which would make the save fail
  // before the missing directory mattered.
  EXPECT_TRUE(saveData(testing::TempDir() + "/no/such/dir/s", "x", "x", text::parseData(readFile(kSmall)).value())
                  .isBad());
}

}  // namespace
