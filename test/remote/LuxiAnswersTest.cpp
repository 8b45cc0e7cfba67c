// Query-socket answers taken apart into rows of (status, value) cells and read into groups, nodes,
// instances and the cluster information.
#include <gtest/gtest.h>

#include "Corvel/Mirdex/Backend/Luxi.hpp"

#include "../support/Ratios.hpp"

namespace corvel::mirdex::luxi {
namespace {

// Texts in the tables have to be valid JSON; one that does not parse is reported together with the
// text itself.
JSValue json(const std::string& text) {
  auto v = parseJSON(text);
  EXPECT_TRUE(v.isOk()) << text;
  return v.value();
}

// The text with the first occurrence of `from` replaced.
std::string subst(std::string s, const std::string& from, const std::string& to) {
  // A text without `from` comes back unchanged and without complaint, so callers must spell `from`
  // exactly as it stands in the text.
  auto pos = s.find(from);
  if (pos != std::string::npos) s.replace(pos, from.size(), to);
  return s;
}

// Turns a result of any type into one string, so that success and failure can share one column in
// the tables below.
template <class T>
std::string outcome(const Result<T>& r) {
  return r.isOk() ? "ok" : r.error();
}

TEST(LuxiAnswer, RowsAndCells) {
  struct Case {
    std::string answer;
    std::string outcome;  // "ok <rows>" or the start of the failure
  };
  // An empty row is accepted, and of two "data" keys the first counts, which gives 0 rows. In the
  // last case the bad cell 7 in the first row is reported rather than the 3 that is no row at all:
  // rows are taken apart in order, cells included.
  const Case cases[] = {
      {R"({"fields": [], "data": [[[0, 1], [4, null]], []]})", "ok 2"},
      {R"({"data": [], "data": 5})", "ok 0"},
      {"[]", "Invalid input, expected dict entry but got JSArray []"},
      {"null", "Invalid input, expected dict entry but got JSNull"},
      {R"({"fields": []})", R"(key 'data' not found, object contains only ["fields"])"},
      {R"({"data": {}})", "Invalid query result, expected array but got JSObject"},
      {R"({"data": [5]})", "Invalid query row result, expected array but got JSRational"},
      {R"({"data": [[[0]]]})", "Invalid query field, expected (status, value) but got JSArray [JSRational"},
      {R"({"data": [[[0, 1, 2]]]})", "Invalid query field, expected (status, value) but got JSArray [JSRational"},
      {R"({"data": [[[0, 1], 7], 3]})", "Invalid query field, expected (status, value) but got JSRational"},
  };
  for (const auto& c : cases) {
    auto r = readQueryAnswer(json(c.answer));
    const std::string got = r.isOk() ? "ok " + std::to_string(r.value().size()) : r.error();
    // Only the start is compared, cut to the length of the expected text, so the tables can leave
    // out the rendered value at the end of a message.
    EXPECT_EQ(got.substr(0, c.outcome.size()), c.outcome) << c.answer << " -> " << got;
  }
}

TEST(LuxiAnswer, CellStatusRule) {
  struct Case {
    std::string status;
    std::string value;
    std::string outcome;
  };
  // Only status 0 looks at the value and converts it. Statuses 1 to 4 give a fixed message
  // whatever the value holds, even a null or one of the wrong type. A fractional 2.4 counts as 2,
  // while 5 is unknown and a status given as a string is refused.
  const Case cases[] = {
      {"0", "5", "ok"},
      {"0", "\"5\"", "Cannot convert value"},
      {"1", "5", "Unknown field"},
      {"2.4", "5", "No data for a field"},
      {"3", "5", "Corvel reports unavailable data"},
      {"4", "\"anything\"", "Corvel reports resource as offline"},
      {"4", "null", "Corvel reports resource as offline"},
      {"5", "5", "Cannot convert value '5', error: Invalid string value for type ResultStatus: 5"},
      {"\"0\"", "5", "Cannot convert value"},
  };
  for (const auto& c : cases) {
    const std::string got = outcome(readCellValue<int64_t>(json(c.status), json(c.value)));
    EXPECT_EQ(got.substr(0, c.outcome.size()), c.outcome) << c.status << "," << c.value << " -> " << got;
  }
  // A failure gets the kind of object, its name and the attribute put in front; a good value
  // passes through unchanged, as the next check shows.
  EXPECT_EQ(outcome(annotateAttribute("Node", "node-a", "mtotal", readCellValue<double>(json("2"), json("1")))),
            "Node 'node-a', error while reading attribute 'mtotal': No data for a field");
  EXPECT_EQ(annotateAttribute("Node", "n", "a", Result<int>(Ok(3))).value(), 3);
  EXPECT_EQ(renderQueryRow({}), "[]");
  // Numbers are rendered as fractions, so status 0 reads 0 % 1. Messages about rows of the wrong
  // length contain this form.
  EXPECT_EQ(renderQueryRow({{json("0"), json("true")}, {json("1"), json("null")}}),
            "[(JSRational False (0 % 1),JSBool True),(JSRational False (1 % 1),JSNull)]");
}

// Goes through the same cell reader as a real answer and takes its value directly, so the text
// must be a well-formed array of pairs.
QueryRow row(const std::string& cells) { return readQueryCells(json(cells).asArray()).value(); }

const std::string kSpec = R"({"memory-size": 128, "cpu-count": 1, "disk-size": 1024, "disk-count": 1,)"
                          R"( "nic-count": 1, "spindle-use": 1})";
// Minimum, maximum and standard are the same specification. The spelling of the two ratios
// matters, since a later test finds "4.0" and "32.0" by text and replaces them.
const std::string kPolicy = R"({"minmax": [{"min": )" + kSpec + R"(, "max": )" + kSpec + R"(}], "std": )" + kSpec +
                            R"(, "disk-templates": ["drbd"], "vcpu-ratio": 4.0, "spindle-ratio": 32.0})";

// The argument is raw JSON for the allocation policy cell, so a string needs its own quotes. The
// cells are uuid, name, allocation policy, instance policy and tags.
std::string groupRow(const std::string& policy = R"("preferred")") {
  return R"([[0, "u2"], [0, "blue"], [0, )" + policy + "], [0, " + kPolicy + R"(], [0, ["t"]]])";
}

// Rows keep their order and are keyed by uuid, not by name. Indices follow the position, so "u2"
// in the second row gets 1.
TEST(LuxiGroups, Rows) {
  auto ok = readGroupRows({row(R"([[0, "u1"], [0, "red"], [0, "last_resort"], [0, )" + kPolicy + "], [0, []]]"),
                           row(groupRow())});
  ASSERT_TRUE(ok.isOk()) << ok.error();
  ASSERT_EQ(ok.value().size(), 2u);
  EXPECT_EQ(ok.value()[1].first, "u2");
  EXPECT_EQ(ok.value()[1].second.name, "blue");
  EXPECT_EQ(ok.value()[0].second.allocPolicy, AllocPolicy::AllocLastResort);
  EXPECT_EQ(assignIndices(ok.value()).first.at("u2"), 1);

  struct Case {
    std::vector<QueryRow> rows;
    std::string error;
  };
  // Once the name is read, failures quote it along with the attribute. When the name itself is
  // unreadable the message can only say that a new group was being parsed, and this wins over the
  // bad cells after it.
  const Case cases[] = {
      {{QueryRow{}}, "Invalid group query result: []"},
      {{row(groupRow(R"("sometimes")"))}, "Group 'blue', error while reading attribute 'alloc_policy': Cannot convert"},
      {{row(R"([[0, "u"], [2, "x"], [0, 1], [0, 1], [0, 1]])")}, "Parsing new group: No data for a field"},
  };
  for (const auto& c : cases) {
    const std::string got = outcome(readGroupRows(c.rows));
    EXPECT_EQ(got.substr(0, c.error.size()), c.error) << got;
  }
}

// A node row from its cells in query order; `set` replaces cells by position (1-based).
std::string nodeRow(const std::map<int, std::string>& set = {}) {
  // The positions match the fields of the node query: 2 to 4 are total, node and free memory, 5
  // and 6 the disk, 9 to 11 the offline, drained and vm capable flags, 12 the spindle count, 15
  // exclusive storage, and 16 and 17 total and free spindles.
  std::vector<std::string> cells = {
      R"([0, "alpha"])", "[0, 4096]", "[0, 512]", "[0, 2048]", "[0, 10240]", "[0, 5120]", "[0, 8]", "[0, 1]",
      "[0, false]",      "[0, false]", "[0, true]", "[0, 2]",   R"([0, "g1"])", R"([0, ["x", "a"]])", "[0, false]",
      "[0, 6]",          "[0, 3]",     "[0, 1.5]"};
  // Positions count from 1 and must stay within the row, as the vector is indexed without a range
  // check.
  for (const auto& [pos, cell] : set) cells[pos - 1] = cell;
  std::string out = "[";
  for (size_t i = 0; i < cells.size(); ++i) out += (i ? ", " : "") + cells[i];
  return out + "]";
}

// The default row belongs to "g1", which has index 1, so a lookup that fell back to 0 would be
// noticed.
const NameIndex kGroups = {{"g0", 0}, {"g1", 1}};

TEST(LuxiNodes, Rows) {
  struct Case {
    std::string what;
    std::map<int, std::string> set;
    bool offline;
    double tMem;
    int64_t fDsk;
    int64_t tSpindles;
    int64_t fSpindles;
  };
  const std::string off = "[4, null]";
  // An offline or not vm capable node gets zero figures, and its resource cells may be unreadable.
  // A drained node also counts as offline but keeps its figures. Total spindles come from the
  // spindle count (2), or from sptotal (6) with exclusive storage, and only the latter drops to 0
  // when offline. On a live node, unreadable disk and free spindle cells become 0 instead of
  // failing the row.
  const Case cases[] = {
      {"live", {}, false, 4096.0, 5120, 2, 3},
      {"offline with offline resource cells",
       {{9, "[0, true]"}, {2, off}, {3, off}, {4, off}, {5, off}, {6, off}, {7, off}, {8, off}, {16, off}, {17, off}},
       true, 0.0, 0, 2, 0},
      {"not vm capable", {{11, "[0, false]"}, {2, off}}, true, 0.0, 0, 2, 0},
      {"drained read and offline", {{10, "[0, true]"}}, true, 4096.0, 5120, 2, 3},
      {"exclusive storage takes sptotal", {{15, "[0, true]"}, {12, "[1, null]"}}, false, 4096.0, 5120, 6, 3},
      {"offline exclusive storage has no spindles", {{15, "[0, true]"}, {9, "[0, true]"}, {16, off}}, true, 0.0, 0, 0, 0},
      {"tolerant disk and spindle cells", {{5, "[3, null]"}, {6, R"([0, "many"])"}, {17, "[2, 1]"}}, false, 4096.0, 0, 2, 0},
  };
  for (const auto& c : cases) {
    auto r = readNodeRows(kGroups, {row(nodeRow(c.set))});
    ASSERT_TRUE(r.isOk()) << c.what << ": " << r.error();
    const Node& n = r.value()[0].second;
    EXPECT_EQ(n.offline, c.offline) << c.what;
    EXPECT_EQ(n.tMem, c.tMem) << c.what;
    EXPECT_EQ(n.fDsk, c.fDsk) << c.what;
    EXPECT_EQ(n.tSpindles, c.tSpindles) << c.what;
    EXPECT_EQ(n.fSpindles, c.fSpindles) << c.what;
  }
  // The unchanged row is read once more for the fields the table does not cover. Tags keep the
  // order of the answer, "x" before "a", rather than being sorted.
  const Node n = readNodeRows(kGroups, {row(nodeRow())}).value()[0].second;
  EXPECT_EQ(n.group, 1);
  EXPECT_EQ(n.tCpuSpeed, 1.5);
  EXPECT_EQ(*n.nTags, (std::vector<std::string>{"x", "a"}));
  EXPECT_EQ(n.nMem, 512);
  EXPECT_EQ(n.fMem, 2048);
  EXPECT_EQ(n.tDsk, 10240.0);
  EXPECT_EQ(n.tCpu, 8.0);
  EXPECT_EQ(n.nCpu, 1);
}

TEST(LuxiNodes, Failures) {
  std::string row17 = nodeRow();
  // Cuts off the last cell, which leaves 17 of the 18. Together with the 19 cells of the second
  // case below, this shows that the count must match exactly.
  row17 = row17.substr(0, row17.rfind(", [0, 1.5]")) + "]";
  struct Case {
    std::vector<QueryRow> rows;
    std::string error;
  };
  // Free memory is strict, unlike the disk and free spindle cells: status 3 fails the row here. An
  // unknown group has a message of its own without an attribute. In the last case both rows are
  // bad and the first one is reported, although the second already fails at its name.
  const Case cases[] = {
      {{row(row17)}, "Invalid node query result: [(JSRational False (0 % 1),JSString (JSONString {fromJSString = \"alpha\"}))"},
      {{row(nodeRow().substr(0, nodeRow().size() - 1) + ", [0, 1]]")}, "Invalid node query result: [("},
      {{row(nodeRow({{1, "[2, null]"}}))}, "Parsing new node: No data for a field"},
      {{row(nodeRow({{4, "[3, 1]"}}))}, "Node 'alpha', error while reading attribute 'mfree': Corvel reports unavailable data"},
      {{row(nodeRow({{12, "[0, \"two\"]"}}))}, "Node 'alpha', error while reading attribute 'spindles': "},
      {{row(nodeRow({{18, "[1, 1]"}}))}, "Node 'alpha', error while reading attribute 'cpu_speed': Unknown field"},
      {{row(nodeRow({{13, R"([0, "g9"])"}}))}, "Unknown group 'g9' for node alpha"},
      {{row(nodeRow({{8, "[1, 1]"}})), row(nodeRow({{1, "[1, 1]"}}))},
       "Node 'alpha', error while reading attribute 'cnos': Unknown field"},
  };
  for (const auto& c : cases) {
    const std::string got = outcome(readNodeRows(kGroups, c.rows));
    EXPECT_EQ(got.substr(0, c.error.size()), c.error) << got;
  }
  // With no groups known at all, even the good row is refused.
  EXPECT_EQ(outcome(readNodeRows({}, {row(nodeRow())})), "Unknown group 'g1' for node alpha");
}

std::string instRow(const std::map<int, std::string>& set = {}) {
  // Positions again follow the query: 3 is memory, 5 the status, 6 and 7 the primary and the
  // secondaries, 10 the disk template, 12 and 13 the disk sizes and spindles, and 14 the
  // forthcoming flag. Two sizes but one spindle entry are given on purpose in the default row.
  std::vector<std::string> cells = {
      R"([0, "web1"])", "[0, 3072]", "[0, 1024]", "[0, 2]", R"([0, "running"])", R"([0, "n1"])",
      R"([0, ["n0", "beta"]])", R"([0, ["t"]])", "[0, true]", R"([0, "drbd"])", "[0, 1]", "[0, [1024, 2048]]",
      "[0, [1]]", "[0, false]"};
  for (const auto& [pos, cell] : set) cells[pos - 1] = cell;
  std::string out = "[";
  for (size_t i = 0; i < cells.size(); ++i) out += (i ? ", " : "") + cells[i];
  return out + "]";
}

const NameIndex kNodes = {{"n0", 0}, {"n1", 1}};

TEST(LuxiInstances, Rows) {
  // The second instance differs in having no secondaries, a plain template, null spindles and the
  // forthcoming flag. Both rows are read together, so values from one must not leak into the
  // other.
  auto r = readInstanceRows(kNodes, {row(instRow()), row(instRow({{1, R"([0, "db1"])"}, {7, "[0, []]"},
                                                                  {10, R"([0, "plain"])"}, {13, "[0, [null, null]]"},
                                                                  {14, "[0, true]"}}))});
  ASSERT_TRUE(r.isOk()) << r.error();
  const Instance& web = r.value()[0].second;
  const Instance& db = r.value()[1].second;
  EXPECT_EQ(web.name, "web1");
  EXPECT_EQ(web.mem, 1024);
  // The disk figure is the usage cell (3072), while the separate disks come from the sizes and
  // spindles cells.
  EXPECT_EQ(web.dsk, 3072);
  EXPECT_EQ(web.vcpus, 2);
  EXPECT_EQ(web.pNode, 1);
  EXPECT_EQ(web.sNode, 0);  // "beta" is never looked up
  // Sizes and spindles are paired up to the shorter list: [1024, 2048] with [1] leaves one disk,
  // and the 2048 is dropped.
  EXPECT_EQ(web.disks(), (std::vector<Disk>{Disk{1024, 1}}));
  EXPECT_TRUE(web.movable);
  EXPECT_FALSE(web.forthcoming);
  EXPECT_EQ(db.sNode, noSecondary);
  // A null spindle entry still counts as an entry, so both disks stay, each without a spindle
  // number.
  EXPECT_EQ(db.disks(), (std::vector<Disk>{Disk{1024, std::nullopt}, Disk{2048, std::nullopt}}));
  EXPECT_FALSE(db.movable);
  EXPECT_TRUE(db.forthcoming);
  EXPECT_TRUE(readInstanceRows(kNodes, {}).value().empty());
}

TEST(LuxiInstances, Failures) {
  const std::string prefix = "Instance 'web1', error while reading attribute '";
  struct Case {
    QueryRow row;
    std::string error;
  };
  // An offline status on the disk spindles is passed on bare, while a value of the wrong type
  // there gets the usual prefix. Nodes are looked up before the status is converted: with primary
  // "nx" and status 7 both wrong, the unknown node is reported. With two unknown secondaries the
  // first is named.
  const Case cases[] = {
      {QueryRow{}, "Invalid instance query result: []"},
      {row(instRow().substr(0, instRow().size() - 1) + ", [0, 1]]"), "Invalid instance query result: [(JSRational"},
      {row(instRow({{1, "[4, null]"}})), "Parsing new instance: Corvel reports resource as offline"},
      {row(instRow({{3, "[2, 1]"}})), prefix + "be/memory': No data for a field"},
      {row(instRow({{9, R"([0, "yes"])"}})), prefix + "auto_balance': Cannot convert"},
      {row(instRow({{13, "[4, [1]]"}})), "Corvel reports resource as offline"},
      {row(instRow({{13, "[0, 1]"}})), prefix + "disk.spindles': "},
      {row(instRow({{7, R"([0, ["alpha", "beta"]])"}})), "Unknown node 'alpha' for instance web1"},
      {row(instRow({{6, R"([0, "nx"])"}, {5, "[0, 7]"}})), "Unknown node 'nx' for instance web1"},
      {row(instRow({{5, R"([0, "sleeping"])"}})), prefix + "status': Cannot convert"},
  };
  for (const auto& c : cases) {
    const std::string got = outcome(readInstanceRows(kNodes, {c.row}));
    EXPECT_EQ(got.substr(0, c.error.size()), c.error) << got;
    // The other comparisons look only at the start, which would miss text added at the end, so
    // this message is compared whole.
    if (c.error == "Corvel reports resource as offline") {
      EXPECT_EQ(got, c.error);  // neither the instance nor the attribute is named
    }
  }
}

// Puts row texts into a whole answer. An empty list gives an empty "data" array, which is a valid
// answer with no rows.
std::string answer(const std::vector<std::string>& rows) {
  std::string out = R"({"fields": [], "data": [)";
  for (size_t i = 0; i < rows.size(); ++i) out += (i ? ", " : "") + rows[i];
  return out + "]}";
}

// The four answers fit together: n0 is offline and in group "u2", n1 is in "g0" and is the master,
// and the only instance has n1 as primary and no secondary. Each call builds a new set, so a test
// can spoil one answer without touching the next case.
ClusterAnswers goodAnswers() {
  return ClusterAnswers{
      Ok(json(answer({R"([[0, "g0"], [0, "default"], [0, "preferred"], [0, )" + kPolicy + "], [0, []]]", groupRow()}))),
      Ok(json(answer({nodeRow({{1, R"([0, "n0"])"}, {9, "[0, true]"}, {13, R"([0, "u2"])"}}),
                      nodeRow({{1, R"([0, "n1"])"}, {13, R"([0, "g0"])"}})}))),
      Ok(json(answer({instRow({{7, "[0, []]"}})}))),
      Ok(json(R"({"name": "c", "tags": ["ct"], "ipolicy": )" + kPolicy +
              R"(, "master": "n1", "default_hypervisor": "kvm", "version": 3})"))};
}

TEST(LuxiParse, AssemblesCluster) {
  auto r = parseData(goodAnswers());
  ASSERT_TRUE(r.isOk()) << r.error();
  const ClusterData& cd = r.value();
  EXPECT_EQ(cd.cdGroups.size(), 2u);
  EXPECT_EQ(cd.cdTags, std::vector<std::string>{"ct"});
  // The master is known only from the cluster information, so the flag is set on the nodes after
  // their rows have been read.
  EXPECT_FALSE(cd.cdNodes.at(0).isMaster);
  EXPECT_TRUE(cd.cdNodes.at(1).isMaster);
  EXPECT_TRUE(cd.cdNodes.at(0).offline);
  // Node rows carry no hypervisor; each node takes the default one of the cluster, the offline
  // node included.
  for (int i : {0, 1}) EXPECT_EQ(cd.cdNodes.at(i).hypervisor, std::optional<Hypervisor>(Hypervisor::Kvm));
  EXPECT_EQ(cd.cdInstances.at(0).idx, 0);
  EXPECT_EQ(cd.cdInstances.at(0).pNode, 1);
}

// Answers are decoded as groups, nodes, instances and information, and the first failure in that
// order is returned. It makes no difference whether a call failed or its answer was malformed:
// malformed groups hide a failed node call.
TEST(LuxiParse, FirstFailureInDecodingOrder) {
  struct Case {
    std::string what;
    std::function<void(ClusterAnswers&)> change;
    std::string error;
  };
  const Result<JSValue> failed = Bad(std::string("call failed"));
  // Within the cluster information the policy is read before the hypervisor, so a bad policy is
  // named although the hypervisor is missing too. With no nodes, the instance's primary is the
  // first name that cannot be found, ahead of the master.
  const Case cases[] = {
      {"groups and nodes failed", [&](ClusterAnswers& a) { a.groups = Bad(std::string("groups failed")); a.nodes = failed; },
       "groups failed"},
      {"malformed groups before failed nodes", [&](ClusterAnswers& a) { a.groups = Ok(json("[]")); a.nodes = failed; },
       "Invalid input, expected dict entry"},
      {"only nodes failed", [&](ClusterAnswers& a) { a.nodes = failed; }, "call failed"},
      {"info failed last", [&](ClusterAnswers& a) { a.info = failed; }, "call failed"},
      {"info an array", [&](ClusterAnswers& a) { a.info = Ok(json("[]")); }, "Cannot parse cluster info, not a JSON record"},
      {"info null", [&](ClusterAnswers& a) { a.info = Ok(json("null")); }, "Cannot parse cluster info, not a JSON record"},
      {"bad ipolicy before missing hypervisor",
       [&](ClusterAnswers& a) { a.info = Ok(json(R"({"tags": [], "ipolicy": 5, "master": "n1"})")); },
       "Parsing cluster info: key 'ipolicy': "},
      {"unknown master",
       [&](ClusterAnswers& a) {
         a.info = Ok(json(R"({"tags": [], "ipolicy": )" + kPolicy + R"(, "master": "n7", "default_hypervisor": "kvm"})"));
       },
       "Master node n7 unknown"},
      {"no nodes", [&](ClusterAnswers& a) { a.nodes = Ok(json(answer({}))); }, "Unknown node 'n1' for instance web1"},
  };
  for (const auto& c : cases) {
    // Each case starts from a full set of good answers, so what it changes is the only cause of
    // the failure.
    ClusterAnswers a = goodAnswers();
    c.change(a);
    const std::string got = outcome(parseData(a));
    EXPECT_EQ(got.substr(0, c.error.size()), c.error) << c.what << ": " << got;
  }
}

TEST(LuxiParse, FiguresOutOfRange) {
  // The changed node is the second row and always n1 in "g0", whatever the caller passes, because
  // both cells are set after the caller's. The message therefore has to find the right node, not
  // merely the first.
  auto withNode = [&](std::map<int, std::string> set) {
    set[1] = R"([0, "n1"])";
    set[13] = R"([0, "g0"])";
    ClusterAnswers a = goodAnswers();
    a.nodes = Ok(json(answer({nodeRow({{1, R"([0, "n0"])"}, {9, "[0, true]"}, {13, R"([0, "u2"])"}}), nodeRow(set)})));
    return a;
  };
  auto withInstance = [&](std::map<int, std::string> set) {
    // Clears the secondaries, as in the good answers, so that only the figure under test differs.
    set[7] = "[0, []]";
    ClusterAnswers a = goodAnswers();
    a.instances = Ok(json(answer({instRow(set)})));
    return a;
  };
  struct Case {
    ClusterAnswers answers;
    std::string outcome;
  };
  const std::string range = " is outside the accepted range -68719476736 to 68719476736";
  // Both limits belong to the range: 68719476736 and its negative pass, while 1 more, or even 0.5
  // more, is refused. The figure is shown as it was sent: 9007199254740993 keeps its last digit,
  // which a double would round to 2, while -1e400 becomes -Infinity. Disks count from 0, so "disk
  // 1" is the second, and the two null spindles are needed because the default single entry would
  // leave only the first disk.
  const Case cases[] = {
      {withNode({{2, "[0, -1e400]"}}), "query socket: node 'n1': total memory -Infinity" + range},
      {withNode({{6, "[0, -9223372036854775808]"}}), "query socket: node 'n1': free disk -9223372036854775808" + range},
      {withNode({{8, "[0, 68719476737]"}}), "query socket: node 'n1': node CPUs 68719476737" + range},
      {withNode({{2, "[0, 9007199254740993]"}}), "query socket: node 'n1': total memory 9007199254740993" + range},
      {withNode({{5, "[0, -68719476737]"}}), "query socket: node 'n1': total disk -68719476737" + range},
      {withNode({{7, "[0, 68719476736.5]"}}), "query socket: node 'n1': total CPUs 6.87194767365e10" + range},
      {withInstance({{3, "[0, 9223372036854775807]"}}),
       "query socket: instance 'web1': memory 9223372036854775807" + range},
      {withInstance({{12, "[0, [1024, -68719476737]]"}, {13, "[0, [null, null]]"}}),
       "query socket: instance 'web1': disk 1 size -68719476737" + range},
      {withNode({{2, "[0, 68719476736]"}, {4, "[0, -68719476736]"}}), "ok"},
  };
  // Compared whole, so the source, the object, the figure and the limits must all be right.
  for (const auto& c : cases) EXPECT_EQ(outcome(parseData(c.answers)), c.outcome);
}

TEST(LuxiParse, PolicyRatios) {
  for (const std::string& field : mirdex_test::kRatioFields) {
    // This has to match the spelling in the policy text to the letter; otherwise nothing would be
    // replaced and the case would run on the good policy.
    const std::string given = "\"" + field + "\": " + (field == "vcpu-ratio" ? "4.0" : "32.0");
    for (const auto& c : mirdex_test::kRatioCases) {
      const std::string policy = subst(kPolicy, given, "\"" + field + "\": " + c.written);
      // The same policy reader serves two places, so each ratio is tried once in a group and once
      // in the cluster information while the other place keeps the good policy.
      for (bool ofGroup : {true, false}) {
        ClusterAnswers a = goodAnswers();
        if (ofGroup)  // the second group, so that the refusal finds the number of its own row
          a.groups = Ok(json(answer({R"([[0, "g0"], [0, "default"], [0, "preferred"], [0, )" + kPolicy + "], [0, []]]",
                                     subst(groupRow(), kPolicy, policy)})));
        else
          a.info = Ok(json(R"({"name": "c", "tags": ["ct"], "ipolicy": )" + policy +
                           R"(, "master": "n1", "default_hypervisor": "kvm", "version": 3})"));
        auto r = parseData(a);
        const std::string what = field + " " + c.written + (ofGroup ? " of the group" : " of the cluster");
        // The function passed in picks the policy that was changed: the group at index 1, which is
        // "blue", or the cluster's own. Its written return type makes it a reference into the
        // cluster data, where a deduced one would return a copy.
        mirdex_test::expectRatioResult(
            r, [&](const ClusterData& cd) -> const IPolicy& { return ofGroup ? cd.cdGroups.at(1).iPolicy : cd.cdIPolicy; },
            std::string("query socket: ") +
                (ofGroup ? "instance policy of node group 'blue'" : "cluster instance policy") + ": ",
            field, c, what);
      }
    }
  }
}

}  // namespace
}  // namespace corvel::mirdex::luxi
