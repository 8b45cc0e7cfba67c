/*
 * Checks how planned moves become text: the commands and short description of one move, the
 * aligned solution line, the grouping of moves into job sets and the final script. The later tests
 * also cover which nodes a move touches, which moves separate successive tables, which nodes and
 * instances count as bad, and the instance and node listings. Expected output is spelled out in
 * full for most cases, so a change in spacing or quoting fails here.
 */
#include <gtest/gtest.h>

#include "Corvel/Mirdex/Cluster.hpp"
#include "Fixtures.hpp"

using namespace corvel::mirdex;
using corvel::show;

namespace {

// The command text is only a filler that tells jobs apart; grouping is decided by the node list.
PlannedMove touching(std::vector<int64_t> nodes, int64_t inst) {
  PlannedMove m;
  m.pmNodes = std::move(nodes);
  m.pmInstance = inst;
  m.pmCommands = {"migrate -f inst" + show(inst)};
  return m;
}

std::string shape(const std::vector<std::vector<PlannedMove>>& sets) {
  std::string out;
  for (const auto& s : sets) {
    out += "[";
    for (const auto& m : s) out += show(m.pmInstance) + " ";
    out += "]";
  }
  return out;
}

}  // namespace

TEST(ListingTest, ComputeMoves) {
  Instance run = fx::drbd(1, 0, 1);
  Instance stopped = run;
  stopped.runSt = corvel::InstanceStatus::StatusDown;
  Instance errUp = run;
  errUp.runSt = corvel::InstanceStatus::ErrorUp;
  using V = std::vector<std::string>;
  struct Case {
    // A reference, so the three instances above must outlive the table.
    const Instance& inst;
    std::string name;
    IMove move;
    std::string desc;
    V cmds;
  } cases[] = {
      {run, "inst1", ReplaceAndFailover(3), "r:node3 f", {"replace-disks -n node3 inst1", "migrate -f inst1"}},
      {stopped, "inst1", ReplaceAndFailover(3), "r:node3 f", {"replace-disks -n node3 inst1", "failover -f inst1"}},
      {run, "web", FailoverToAny(4), "fa:node3", {"migrate -f -n node3 web"}},
      {errUp, "web", Failover(), "f", {"migrate -f web"}},
      {run, "db", ReplacePrimary(3), "f r:node3 f", {"migrate -f db", "replace-disks -n node3 db", "migrate -f db"}},
      {run, "db", ReplaceSecondary(3), "r:node4", {"replace-disks -n node4 db"}},
      {run, "db", FailoverAndReplace(3), "f r:node4", {"migrate -f db", "replace-disks -n node4 db"}},
      // Names from cluster data are quoted when the shell would read them otherwise.
      {run, "a b", Failover(), "f", {"migrate -f 'a b'"}},
      {run, "x;rm -rf /", ReplaceSecondary(3), "r:node4", {"replace-disks -n node4 'x;rm -rf /'"}},
      {run, "it's", FailoverAndReplace(3), "f r:n$(x)", {"migrate -f 'it'\\''s'", "replace-disks -n 'n$(x)' 'it'\\''s'"}},
  };
  for (const auto& c : cases) {
    // The description carries the raw node name and only the command quotes it, so the case with
    // the odd name is found by its description. The names printed come from these two arguments,
    // not from the index inside the move: ReplaceSecondary(3) prints node4.
    std::string d = c.desc.find("n$(x)") != std::string::npos ? "n$(x)" : "node4";
    auto [desc, cmds] = computeMoves(c.inst, c.name, c.move, "node3", d);
    EXPECT_EQ(desc, c.desc) << c.name;
    EXPECT_EQ(cmds, c.cmds) << c.name;
  }
  EXPECT_EQ(shellQuoteName("node-1.example.com:a+b@c%d=e/f_g"), "node-1.example.com:a+b@c%d=e/f_g");
  // An empty name still has to reach the command as one argument, hence the pair of quotes.
  EXPECT_EQ(shellQuoteName(""), "''");
}

TEST(ListingTest, SolutionLine) {
  auto [nl, il] = fx::place({fx::node(0), fx::node(1), fx::node(2), fx::node(3)},
                            {fx::drbd(0, 0, 1), fx::shared(1, 2)});
  // Aliases count from one, so index 2 in the step below prints as node3.
  nl = nl.map([](const Node& n) { return setAlias(n, "node" + show(n.idx + 1)); });
  PlacementStep ps{0, 0, 2, ReplaceSecondary(2), 0.12345678};
  auto [line, cmds] = printSolutionLine(nl, il, 5, 10, ps, 1);
  EXPECT_EQ(line, "    1. inst0      node1:node2 => node1:node3   0.12345678 a=r:node3");
  EXPECT_EQ(cmds, (std::vector<std::string>{"replace-disks -n node3 inst0"}));
  // A secondary of -1 means none: one name is printed, padded to the 11 characters that a pair of
  // five-letter names and its colon take.
  PlacementStep single{1, 3, -1, FailoverToAny(3), 1.5};
  EXPECT_EQ(printSolutionLine(nl, il, 5, 5, single, 12).first,
            "   12. inst1 node3       => node4         1.50000000 a=fa:node4");
}

TEST(ListingTest, InvolvedNodesAndGetMoves) {
  auto [nl, il] = fx::place({fx::node(0), fx::node(1), fx::node(2), fx::node(3), fx::node(4), fx::node(5)},
                            {fx::drbd(0, 1, 2), fx::shared(1, 3)});
  // The new pair comes first, then those of the old nodes not already listed: 1 and 5, then 2,
  // with 1 not repeated. In the next check the -1 is left out.
  EXPECT_EQ(involvedNodes(il, {0, 1, 5, ReplaceSecondary(5), 0}), (std::vector<int64_t>{1, 5, 2}));
  EXPECT_EQ(involvedNodes(il, {1, 4, -1, FailoverToAny(4), 0}), (std::vector<int64_t>{4, 3}));

  Table a{nl, il, 1.0, {}};
  Table b = a;
  b.tablePlacements = {{1, 4, -1, FailoverToAny(4), 0.5}, {0, 2, 1, Failover(), 0.7}};
  auto moves = getMoves({a, b});
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_EQ(moves[0].pmInstance, 1);
  EXPECT_EQ(moves[0].pmCommands, (std::vector<std::string>{"migrate -f -n node4 inst1"}));
  EXPECT_EQ(moves[1].pmNodes, (std::vector<int64_t>{2, 1}));
  EXPECT_EQ(moves[1].pmCommands, (std::vector<std::string>{"migrate -f inst0"}));
  Table a1 = a;
  a1.tablePlacements = {b.tablePlacements[1]};
  // A pair of tables yields only the placements the second has beyond the first: two against one
  // gives one move, while a shorter or equal second table gives none.
  EXPECT_EQ(getMoves({a1, b}).size(), 1u);
  EXPECT_TRUE(getMoves({b, a1}).empty());
  EXPECT_TRUE(getMoves({b, b}).empty());
}

TEST(ListingTest, JobSetsAndScript) {
  // Jobs are taken from the back of the list. Job 2 shares node 3 with job 3 and opens a new set;
  // job 1 joins it there, although its nodes are also free in the first set, so a job does not
  // move ahead of a set already begun.
  EXPECT_EQ(shape(splitJobs({touching({5, 6}, 1), touching({3, 4}, 2), touching({1, 2, 3}, 3)})), "[3 ][2 1 ]");
  // Job 2 has no node in common with job 3 and joins its set; job 1 shares node 2 with one and
  // node 1 with the other, so it needs a set of its own.
  EXPECT_EQ(shape(splitJobs({touching({1, 2}, 1), touching({1, 3}, 2), touching({2, 5}, 3)})), "[3 2 ][1 ]");
  EXPECT_TRUE(splitJobs({}).empty());

  EXPECT_EQ(formatCmds({}), "");
  // The empty set in the middle prints nothing but still uses up its number, so the next header
  // says jobset 3.
  std::vector<std::vector<PlannedMove>> sets{{touching({1}, 1), touching({2}, 2)}, {}, {touching({3}, 3)}};
  // A job with two commands gets a single check line ahead of both.
  sets[0][1].pmCommands.push_back("replace-disks -n node3 inst2");
  EXPECT_EQ(formatCmds(sets),
            "\n"
            "echo jobset 1, 2 jobs\n"
            "  echo job 1/1\n"
            "  check\n"
            "  zvt-instance migrate -f inst1\n"
            "  echo job 1/2\n"
            "  check\n"
            "  zvt-instance migrate -f inst2\n"
            "  zvt-instance replace-disks -n node3 inst2\n"
            "\n"
            "echo jobset 3, 1 jobs\n"
            "  echo job 3/1\n"
            "  check\n"
            "  zvt-instance migrate -f inst3\n");
}

TEST(ListingTest, BadItemsAndTables) {
  auto [nl, il] = fx::place({fx::node(0), fx::node(1), fx::node(2), fx::node(3)},
                            {fx::drbd(0, 0, 1), fx::drbd(1, 1, 0), fx::drbd(2, 2, 3), fx::shared(3, 3)});
  auto flag = [&](int64_t i, bool failN1, bool offline) {
    Node n = nl.at(i);
    n.failN1 = failN1;
    n.offline = offline;
    nl = nl.insert(i, n);
  };
  EXPECT_TRUE(computeBadItems(nl, il).first.empty());
  flag(0, true, false);
  flag(1, true, false);
  // Node 3 fails the same check but is offline, so it is not counted, and instances 2 and 3, which
  // touch it, stay out of the list. Instances 0 and 1 each sit on both bad nodes yet appear once.
  flag(3, true, true);
  auto [nodes, insts] = computeBadItems(nl, il);
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[1].idx, 1);
  std::vector<int64_t> idxs;
  for (const auto& i : insts) idxs.push_back(i.idx);
  EXPECT_EQ(idxs, (std::vector<int64_t>{0, 1}));

  Instance big = fx::shared(0, 0, 1024);
  big.vcpus = 2;
  // Disk is printed divided by 1024, so 10240 shows as 10.
  big.dsk = 10240;
  big.runSt = corvel::InstanceStatus::StatusDown;
  big.setUtil(DynUtil{0.5, 1.25, 0.0, 10.0});
  Instance err = fx::drbd(1, 0, 1, 256);
  err.runSt = corvel::InstanceStatus::ErrorUp;
  err.autoBalance = false;
  // Given out of order on purpose: the rows below come out by index.
  auto il2 = Container<Instance>::fromList({{1, err}, {0, big}});
  EXPECT_EQ(printInsts(nl, il2),
            " F Name  Pri_node Sec_node Auto_bal vcpu   mem   dsk  lCpu  lMem  lDsk   lNet\n"
            "   inst0 node0             Y           2  1024    10 0.500 1.250 0.000 10.000\n"
            " R inst1 node0    node1    N           1   256    10 1.000 1.000 1.000  1.000\n");
  // A leading "+" adds to the default columns; with "name" alone the header would start with Name
  // and lack the F column.
  std::string table = printNodes(nl, {"+", "name"});
  EXPECT_EQ(table.substr(0, table.find('\n')).substr(0, 7), " F Name");
  // A later "+" is an ordinary (unknown) field name.
  EXPECT_EQ(printNodes(Container<Node>(), {"name", "+"}), " Name <unknown field>\n");
}
