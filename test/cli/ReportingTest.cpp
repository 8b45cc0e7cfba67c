/*
 * Checks the text, script file, exit requests and node changes that the command-line tools' shared
 * reporting and setup helpers produce. Tests of printed text start a capture, call the helper,
 * then read the capture back, which also ends it; a stream must be read back before it is captured
 * again. Tests of node status build small clusters from a list of names, set fields on a copy of
 * the default options and inspect the container that setNodeStatus returns. Failures arrive as a
 * thrown ExitRequest, so its status can be checked without ending the test process.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "../support/Nginx.hpp"
#include "../utils/TempDir.hpp"
#include "Corvel/Mirdex/CLI.hpp"
#include "Corvel/Utils.hpp"

using namespace corvel;
using namespace corvel::mirdex::cli;
using Nodes = corvel::mirdex::Container<corvel::mirdex::Node>;
using corvel::mirdex::Node;
using corvel::testing::TempDir;
using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

namespace {

// The target selects what maybeSaveCommands does: nullopt prints nothing, "-" lists on standard
// output, and other strings are opened as a path, even the empty one.
Options withCommands(std::optional<std::string> target) {
  Options o = mirdex::cli::defaultOptions;
  o.optShowCmds = std::move(target);
  return o;
}

// The three check lines differ only in indentation. The listing drops the one with exactly two
// spaces, and keeps those with three and with none.
const std::string kCommands = "a\n  check\nb\n   check\ncheck\n";

// Key and idx both equal the position in the list, so at(1) is the node with the second name.
Nodes nodesNamed(const std::vector<std::string>& names) {
  std::vector<std::pair<int64_t, Node>> pairs;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The 1001 and the first 4 feed later expectations: 0.25 * 1001 = 250.25 must come out as a
    // loDsk of 250, and 2.5 * 4 as a hiCpu of 10.
    Node n = mirdex::create(names[i], 4096, 512, 2048, 1001, 500, 4, 4, false, 2, 2, 0, false);
    pairs.emplace_back(static_cast<int64_t>(i), mirdex::setIdx(n, static_cast<int64_t>(i)));
  }
  return Nodes::fromList(pairs);
}

std::vector<bool> offlineFlags(const Nodes& nodes) {
  std::vector<bool> flags;
  for (const auto& n : nodes.elems()) flags.push_back(n.offline);
  return flags;
}

}  // namespace

TEST(ReportingTest, CommandListingOnStandardOutput) {
  CaptureStdout();
  maybeSaveCommands("T", withCommands(std::nullopt), kCommands);
  maybeSaveCommands("T", withCommands("-"), kCommands);
  // With no commands the heading is still printed.
  maybeSaveCommands("E", withCommands("-"), "");
  EXPECT_EQ(GetCapturedStdout(), "\nT\n  a\n  b\n     check\n  check\n\nE\n");
}

TEST(ReportingTest, CommandScriptFile) {
  // Size, start and end pin the template down without repeating its whole text here.
  EXPECT_EQ(shTemplate.size(), 221u);
  EXPECT_EQ(shTemplate.substr(0, 11), "#!/bin/sh\n\n");
  EXPECT_EQ(shTemplate.substr(shTemplate.size() - 3), "}\n\n");
  TempDir dir;
  const std::string path = dir.path() + "/out.sh";
  CaptureStdout();
  maybeSaveCommands("T", withCommands(path), kCommands);
  EXPECT_EQ(GetCapturedStdout(), "The commands have been written to file '" + path + "'\n");
  // The script gets the commands unfiltered, including the two-space check line that the listing
  // leaves out.
  EXPECT_EQ(mirdex_test::readFile(path), shTemplate + kCommands);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The script is created without execute bits: a umask of 022, for example, gives 0644.
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~TempDir::umask());
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.sh"});
}

TEST(ReportingTest, UnwritableScriptIsAFailureWithoutConfirmation) {
  TempDir dir;
  // An error like the others: "Error: ", the failure, status 1.
  const std::string missing = dir.path() + "/missing/out.sh";
  const std::pair<std::string, std::string> cases[] = {
      {missing, "Error: " + missing + ": openFile: does not exist (No such file or directory)\n"},
      {"", "Error: openFile: does not exist (No such file or directory)\n"},
  };
  for (const auto& [target, message] : cases) {
    CaptureStdout();
    CaptureStderr();
    // Starts at 0 so that a call that returns without throwing fails the status check below.
    int status = 0;
    try {
      maybeSaveCommands("T", withCommands(target), kCommands);
    } catch (const corvel::ExitRequest& e) {
      status = e.status();
    }
    EXPECT_EQ(GetCapturedStderr(), message) << target;
    // The confirmation must not appear before the file has been opened.
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(status, 1) << target;
  }
}

TEST(ReportingTest, NodeAndInstanceListings) {
  CaptureStderr();
  // The callback's text would show up in the captured output if the table were printed without a
  // field list.
  maybePrintNodes(std::nullopt, "Initial", [](const std::vector<std::string>&) { return std::string("never"); });
  // The field list reaches the callback as given, "+" included. A newline is added after the
  // table, while an instance map is printed as it stands.
  maybePrintNodes(std::vector<std::string>{"+", "x"}, "Final",
                  [](const std::vector<std::string>& f) { return "table of " + commaJoin(f); });
  maybePrintInsts(false, "Initial", "never");
  maybePrintInsts(true, "Final", "");
  maybePrintInsts(true, "Final", "map\n");
  EXPECT_EQ(GetCapturedStderr(),
            "\nFinal status:\ntable of +,x\n"
            "\nFinal instance map:\n"
            "\nFinal instance map:\nmap\n");
}

TEST(ReportingTest, MachineReadableKeys) {
  struct Case {
    std::string key, value, line;
  };
  // Keys are upper-cased behind the prefix. An apostrophe closes the quotes, is written as \' and
  // reopens them, so it's becomes 'it'\''s'. Empty values and the non-ASCII bytes stay unquoted.
  const Case cases[] = {
      {"cluster_score", "12.5", "VERNA_CLUSTER_SCORE=12.5\n"},
      {"name", "a b", "VERNA_NAME='a b'\n"},
      {"name", "", "VERNA_NAME=\n"},
      {"name", "node-1_x:y", "VERNA_NAME='node-1_x:y'\n"},
      {"name", "it's", "VERNA_NAME='it'\\''s'\n"},
      {"name", "'", "VERNA_NAME=''\\'''\n"},
      {"Mixed", "x\xc3\xa9", "VERNA_MIXED=x\xc3\xa9\n"},
  };
  for (const auto& c : cases) {
    CaptureStdout();
    printKeys("VERNA", {{c.key, c.value}});
    EXPECT_EQ(GetCapturedStdout(), c.line) << c.value;
  }
  CaptureStdout();
  printKeys("QSX", {});
  // A false flag prints no line at all, rather than an OK=0.
  printFinal("QSX", false);
  printKeys("QSX", {{"a", "1"}, {"b", "2"}});
  printFinal("QSX", true);
  EXPECT_EQ(GetCapturedStdout(), "QSX_A=1\nQSX_B=2\nQSX_OK=1\n");
}

TEST(ReportingTest, QuotedValuesReadBackThroughTheShell) {
  TempDir dir;
  const std::string value = "it's a 'test' \\ $HOME `x`";
  const std::string script = dir.path() + "/keys.sh";
  // The temporary stream is closed at the end of this statement, so the script is complete before
  // the shell reads it. Quoting "$K" prevents word splitting, and '%s' adds no newline, so the
  // output can equal the value exactly.
  std::ofstream(script) << "K=" << shellQuotedValue(value) << "\nprintf '%s' \"$K\"\n";
  FILE* p = ::popen(("/bin/sh " + script).c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  EXPECT_EQ(::pclose(p), 0);
  EXPECT_EQ(out, value);
}

TEST(ReportingTest, DataWarnings) {
  CaptureStderr();
  maybeShowWarnings({});
  maybeShowWarnings({"m1", "m2"});
  EXPECT_EQ(GetCapturedStderr(), "Warning: cluster has inconsistent data:\n  - m1\n  - m2\n\n");
}

TEST(ReportingTest, NodeStatusMarksOfflineNodesAndAppliesRatios) {
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> offline;
    std::vector<bool> flags;
  };
  // A name may be given up to a dot, as node1 for node1.rack1. Repeating it does no harm, and an
  // exact match wins: node1 does not also mark node1.x.
  const Case cases[] = {
      {{"node1.rack1", "node2"}, {"node1"}, {true, false}},
      {{"node1", "node2"}, {"node2", "node2"}, {false, true}},
      {{"node1", "node1.x"}, {"node1"}, {true, false}},
      {{"a", "b"}, {}, {false, false}},
  };
  for (const auto& c : cases) {
    Options o = mirdex::cli::defaultOptions;
    o.optOffline = c.offline;
    EXPECT_EQ(offlineFlags(setNodeStatus(o, nodesNamed(c.names))), c.flags) << c.names.front();
  }
  // An already offline node stays offline.
  Nodes nodes = nodesNamed({"a", "b"});
  // Inserting at an existing key replaces that node, so b is offline before the options name only
  // a.
  nodes = nodes.insert(1, mirdex::setOffline(nodes.at(1), true));
  Options o = mirdex::cli::defaultOptions;
  o.optOffline = {"a"};
  o.optMdsk = 0.25;
  o.optMcpu = 2.5;
  Nodes out = setNodeStatus(o, nodes);
  EXPECT_EQ(offlineFlags(out), (std::vector<bool>{true, true}));
  EXPECT_EQ(out.at(0).loDsk, 250);
  EXPECT_EQ(out.at(0).mDsk, 0.25);
  EXPECT_EQ(out.at(0).hiCpu, 10);
  EXPECT_EQ(out.at(0).iPolicy->iPolicyVcpuRatio, 2.5);
  // Without --max-cpu the loaded CPU limits stay; the disk ratio always applies.
  Nodes plain = setNodeStatus(mirdex::cli::defaultOptions, nodes);
  EXPECT_EQ(plain.at(0).hiCpu, nodes.at(0).hiCpu);
  EXPECT_EQ(plain.at(0).iPolicy, nodes.at(0).iPolicy);
  EXPECT_EQ(plain.at(0).loDsk, 0);
}

// Which nodes of `out` are the very nodes of `in`, by position.
std::vector<bool> sharedNodes(const Nodes& out, const Nodes& in) {
  std::vector<const Node*> was, now;
  in.forEachPtr([&](int64_t, const Nodes::Ptr& p) { was.push_back(p.get()); });
  out.forEachPtr([&](int64_t, const Nodes::Ptr& p) { now.push_back(p.get()); });
  std::vector<bool> shared;
  // Compares addresses, not values: an equal copy counts as not shared. The size test covers an
  // `out` longer than `in`.
  for (std::size_t i = 0; i < now.size(); ++i) shared.push_back(i < was.size() && was[i] == now[i]);
  return shared;
}

TEST(ReportingTest, NodeStatusSharesTheNodesItLeavesAsTheyWere) {
  struct Case {
    std::vector<std::string> offline;
    std::optional<double> mdsk;
    bool sameContainer;
    std::vector<bool> shared;
    std::vector<int64_t> loDsk;
  };
  // Only nodes that change get a new cell, and with no change the container itself is kept. The
  // 0.25 ratio moves loDsk from 0 to 250 on all three, so none is shared.
  const Case cases[] = {
      {{}, std::nullopt, true, {true, true, true}, {0, 0, 0}},
      {{"b"}, std::nullopt, false, {true, false, true}, {0, 0, 0}},
      {{"c"}, std::nullopt, false, {true, true, false}, {0, 0, 0}},
      {{}, 0.25, false, {false, false, false}, {250, 250, 250}},
  };
  const Nodes nodes = nodesNamed({"a", "b", "c"});
  for (const auto& c : cases) {
    Options o = mirdex::cli::defaultOptions;
    o.optOffline = c.offline;
    if (c.mdsk) o.optMdsk = *c.mdsk;
    const Nodes out = setNodeStatus(o, nodes);
    SCOPED_TRACE(c.offline.empty() ? "ratio" : c.offline.front());
    EXPECT_EQ(out.sameCells(nodes), c.sameContainer);
    EXPECT_EQ(sharedNodes(out, nodes), c.shared);
    std::vector<int64_t> loDsk;
    for (const auto& n : out.elems()) loDsk.push_back(n.loDsk);
    EXPECT_EQ(loDsk, c.loDsk);
    // This maps "b" to index 1 and any other name to 2, which fits the names used in the cases; a
    // case with "a" would need its own index.
    for (const auto& name : c.offline) EXPECT_TRUE(out.at(name == "b" ? 1 : 2).offline);
  }
}

TEST(ReportingTest, WrongOfflineNamesEndTheRun) {
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> offline;
    std::string shown;
  };
  // A partial name must end at a dot and fit one node: "node" matches neither node1 nor node2, and
  // is ambiguous between node.a and node.b. The last case reports just the bad names, in the order
  // given.
  const Case cases[] = {
      {{"node1", "node2"}, {"node"}, "node"},
      {{"node.a", "node.b"}, {"node"}, "node"},
      {{"a"}, {"bad2", "a", "bad1"}, "bad2,bad1"},
  };
  for (const auto& c : cases) {
    Options o = mirdex::cli::defaultOptions;
    o.optOffline = c.offline;
    CaptureStderr();
    // Neither 0 nor 1, so a call that returns normally cannot pass as an exit.
    int status = -1;
    try {
      setNodeStatus(o, nodesNamed(c.names));
    } catch (const ExitRequest& e) {
      status = e.status();
    }
    EXPECT_EQ(status, 1);
    EXPECT_EQ(GetCapturedStderr(), "Error: wrong node name(s) set as offline: " + c.shown + "\n\n");
  }
}
