// crampel's command texts and job sets, the common parameters of its opcodes, and when it runs
// job sets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/ClusterText.hpp"
#include "Corvel/JSON.hpp"
#include "Corvel/Mirdex/Program/Crampel.hpp"
#include "Corvel/Version.hpp"

namespace {

using namespace corvel;
using namespace corvel::mirdex;
using namespace corvel::mirdex::program::crampel;
using mirdex_test::cluster;
using mirdex_test::inst;
using mirdex_test::load;
using mirdex_test::node;

// node3.example.com and "rack 7.example.com", aliases node3 and "rack 7"; one move of app1.
struct Fixture {
  ClusterData cd = load(cluster(node("node1.example.com", 40000, "M") + node("node3.example.com", 40000) +
                                    node("rack 7.example.com", 40000),
                                inst("app1.example.com", 100, "node3.example.com", "", "rbd")));
  std::vector<Node> nodes() const { return {cd.cdNodes.at(1), cd.cdNodes.at(2)}; }
  MoveJobSets moves() const {
    PlannedMove m{{1, 0}, 0, FailoverToAny(0), {"zvt-instance migrate -f -n node1 app1.example.com"}};
    return {{m}};
  }
};

std::vector<std::string> summaries(const std::vector<JobSet>& sets) {
  std::vector<std::string> out;
  for (const auto& [jobs, description] : sets) {
    std::string line = description + ":";
    for (const auto& job : jobs) {
      line += " [";
      for (std::size_t i = 0; i < job.size(); ++i) line += (i ? " " : "") + opSummary(job[i]);
      line += "]";
    }
    out.push_back(line);
  }
  return out;
}

TEST(CrampelCommands, Texts) {
  const Fixture f;
  ASSERT_EQ(f.cd.cdNodes.at(2).alias, "rack 7");
  EXPECT_EQ(condenseCommands({f.nodes()[0]}, {}),
            "\necho Tagging Commands\n  zvt-node add-tags node3 mirdex:standby:auto\n"
            "\necho Power Commands\n  zvt-node power -f off node3\n");
  EXPECT_EQ(expandCommands({}, {}), "echo Power Commands\n");
  EXPECT_EQ(expandCommands(f.nodes(), f.moves()),
            "echo Power Commands\n  zvt-node power -f on node3\n  zvt-node power -f on 'rack 7'\n" +
                formatCmds(f.moves()));
  EXPECT_EQ(condenseCommands(f.nodes(), f.moves()).substr(0, formatCmds(f.moves()).size() + 1),
            formatCmds(f.moves()) + "\n");
  EXPECT_NE(condenseCommands(f.nodes(), {}).find("  zvt-node add-tags 'rack 7' mirdex:standby:auto\n"),
            std::string::npos);
}

TEST(CrampelCommands, JobSets) {
  const Fixture f;
  auto expand = expandJobSets(f.cd.cdNodes, f.cd.cdInstances, f.moves(), f.nodes());
  ASSERT_TRUE(expand.isOk()) << expand.error();
  EXPECT_EQ(summaries(expand.value()),
            (std::vector<std::string>{
                "Powering on nodes: [NODE_SET_PARAMS(node3.example.com) NODE_SET_PARAMS(rack 7.example.com) OOB_COMMAND]",
                "Moving instances app1.example.com: [INSTANCE_MIGRATE(app1.example.com)]"}));
  // Nothing to power on: no power set at all.
  auto bare = expandJobSets(f.cd.cdNodes, f.cd.cdInstances, f.moves(), {});
  ASSERT_TRUE(bare.isOk());
  EXPECT_EQ(summaries(bare.value()),
            (std::vector<std::string>{"Moving instances app1.example.com: [INSTANCE_MIGRATE(app1.example.com)]"}));
  auto condense = condenseJobSets(f.nodes(), f.cd.cdNodes, f.cd.cdInstances, {});
  ASSERT_TRUE(condense.isOk());
  EXPECT_EQ(summaries(condense.value()),
            (std::vector<std::string>{
                "Tagging node node3.example.com with standby: [TAGS_SET]",
                "Tagging node rack 7.example.com with standby: [TAGS_SET]",
                "Powering off nodes: [NODE_SET_PARAMS(node3.example.com) NODE_SET_PARAMS(rack 7.example.com) OOB_COMMAND]"}));
  const std::string tagJob = encodeJSON(showJSON(condense.value()[0].first[0][0]));
  EXPECT_NE(tagJob.find("\"tags\":[\"mirdex:standby:auto\"]"), std::string::npos) << tagJob;
  EXPECT_NE(tagJob.find("\"name\":\"node3.example.com\""), std::string::npos) << tagJob;
  // A node without a name cannot be powered.
  Node nameless = f.nodes()[0];
  nameless.name = "";
  EXPECT_EQ(expandJobSets(f.cd.cdNodes, f.cd.cdInstances, {}, {nameless}).error(),
            "Received empty value for non-empty list");
  EXPECT_TRUE(condenseJobSets({nameless}, f.cd.cdNodes, f.cd.cdInstances, {}).isBad());
}

TEST(CrampelCommands, PreparedOpCodes) {
  const Fixture f;
  const OpCode op = condenseJobSets(f.nodes(), f.cd.cdNodes, f.cd.cdInstances, {}).value()[0].first[0][0];
  const ReasonElem reason{"crampel", "crampel " + version() + " called", BigInt::fromInt128(42)};
  MetaOpCode m = prepareOpCode(outcomeComment(false, 2), reason, std::nullopt, op);
  EXPECT_EQ(m.metaParams.opComment, std::optional<std::string>("condensing by 2 nodes " + version()));
  EXPECT_EQ(m.metaParams.opReason, (ReasonTrail{reason}));
  EXPECT_EQ(m.metaParams.opPriority, OpSubmitPriority::OpPrioNormal);
  EXPECT_EQ(m.metaOpCode, op);
  MetaOpCode high = prepareOpCode(outcomeComment(true, 1), reason, OpSubmitPriority::OpPrioHigh, op);
  EXPECT_EQ(high.metaParams.opComment, std::optional<std::string>("expanding by 1 nodes " + version()));
  EXPECT_EQ(high.metaParams.opPriority, OpSubmitPriority::OpPrioHigh);
}

TEST(CrampelCommands, ExecutionNeedsTheFlagAndTheSocket) {
  const Fixture f;
  int clockReads = 0;
  std::vector<MetaOpCode> prepared;
  Environment env{[&] {
                    ++clockReads;
                    return ClockTime{1700000000, 123456789012};
                  },
                  [&](const Annotator& a, const std::string& socket, const std::vector<JobSet>& sets) {
                    EXPECT_EQ(socket, "/run/q.sock");
                    for (const auto& s : sets)
                      for (const auto& job : s.first)
                        for (const auto& op : job) prepared.push_back(a(op));
                    return Result<Unit>::ok(Unit{});
                  }};
  const auto sets = condenseJobSets(f.nodes(), f.cd.cdNodes, f.cd.cdInstances, {});
  EXPECT_TRUE(execPlannedJobs(env, false, std::nullopt, std::nullopt, "c", sets).isOk());
  EXPECT_TRUE(execPlannedJobs(env, false, "/run/q.sock", std::nullopt, "c", sets).isOk());
  EXPECT_EQ(clockReads, 0);
  EXPECT_TRUE(prepared.empty());
  EXPECT_EQ(execPlannedJobs(env, true, std::nullopt, std::nullopt, "c", sets).error(),
            "Execution of commands possible only on LUXI");
  EXPECT_EQ(clockReads, 0);
  ASSERT_TRUE(execPlannedJobs(env, true, "/run/q.sock", std::nullopt, "condensing by 2 nodes", sets).isOk());
  EXPECT_EQ(clockReads, 1);
  ASSERT_EQ(prepared.size(), 5u);
  // Nanoseconds at microsecond resolution, the same on every opcode.
  const ReasonElem expected{"crampel", "crampel " + version() + " called",
                            BigInt::fromInt128(static_cast<__int128>(1700000000) * 1000000000 + 123456000)};
  for (const auto& m : prepared) {
    EXPECT_EQ(m.metaParams.opReason, (ReasonTrail{expected}));
    EXPECT_EQ(m.metaParams.opComment, std::optional<std::string>("condensing by 2 nodes " + version()));
  }
  // Opcodes that could not be built stop the run as an internal error before anything runs.
  const Result<std::vector<JobSet>> broken = Result<std::vector<JobSet>>::bad("Received empty value for non-empty list");
  prepared.clear();
  EXPECT_THROW(execPlannedJobs(env, true, "/run/q.sock", std::nullopt, "c", broken), ProgrammingError);
  EXPECT_TRUE(prepared.empty());
}

}  // namespace
