// Loading a job file and writing it back, beside parsing and printing the same text with the JSON
// layer alone. The job is a rebalancing job of 1,000 moves over a cluster of 1,200 nodes: failovers,
// migrations and secondary replacements at random positions, each opcode with its reason trail,
// status, timestamps and a few log entries. The third benchmark times both alternately and reports
// load-and-store over parse-and-print as "vs_parse_print".
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <string>

#include "Corvel/JQueue.hpp"
#include "Corvel/OpCodes.hpp"

namespace {

using namespace corvel;

// Generates one job, encodes it once and feeds that text to three benchmarks. rebalanceJob wraps
// random move opcodes, makes a job of them, then sets status, times and logs per opcode so that
// the job looks stopped halfway; jobText caches the encoded result. One benchmark goes from text
// to JSON value and back, another goes on through QueuedJob in both directions, so the gap between
// them is the cost of the typed conversion. The fixed seed keeps the choice of moves repeatable.
std::string nodeName(int i) { return "node-" + std::to_string(1000 + i) + ".rack" + std::to_string(i / 40) + ".example.com"; }
std::string instName(int i) { return "inst-" + std::to_string(i) + ".prod.example.com"; }
NonEmptyString nonEmpty(const std::string& s) { return mkNonEmpty(s).value(); }

// The failover case draws no node, so how far the generator advances depends on the kind drawn.
// Node indices 0 to 1199 give names from node-1000.rack0 to node-2199.rack29.
OpCode moveOpCode(std::mt19937& rng, int i) {
  std::uniform_int_distribution<int> node(0, 1199), kind(0, 2);
  switch (kind(rng)) {
    case 0: {
      OpInstanceFailover op;
      op.opInstanceName = instName(i);
      op.opIgnoreConsistency = false;
      return op;
    }
    case 1: {
      OpInstanceMigrate op;
      op.opInstanceName = instName(i);
      op.opTargetNode = nonEmpty(nodeName(node(rng)));
      op.opMigrationCleanup = false;
      return op;
    }
    default: {
      OpInstanceReplaceDisks op;
      op.opInstanceName = instName(i);
      op.opReplaceDisksMode = ReplaceDisksMode::ReplaceNewSecondary;
      op.opRemoteNode = nonEmpty(nodeName(node(rng)));
      return op;
    }
  }
}

QueuedJob rebalanceJob(int ops) {
  std::mt19937 rng(42);
  std::vector<MetaOpCode> metas;
  for (int i = 0; i < ops; ++i) {
    MetaOpCode m = wrapOpCode(moveOpCode(rng, static_cast<int>(rng() % 20000)));
    // Integer division gives three consecutive opcodes the same step: 0, 1 and 2 are step 0, and
    // 999 is step 333.
    m.metaParams.opComment = "rebalance step " + std::to_string(i / 3);
    // The integer lies above 2^53, where a double no longer holds every integer exactly.
    m.metaParams.opReason.emplace_back("zvt:client:levro", "cluster balancing", BigInt(1700000000123456789));
    metas.push_back(std::move(m));
  }
  QueuedJob job = queuedJobFromOpCodes(makeJobId(123456).value(), metas).value();
  job = extendJobReasonTrail(setReceivedTimestamp(Timestamp{1700000000, 250000}, job));
  const OpStatus progress[] = {OpStatus::OP_STATUS_SUCCESS, OpStatus::OP_STATUS_RUNNING, OpStatus::OP_STATUS_QUEUED};
  for (int i = 0; i < ops; ++i) {
    QueuedOpCode& op = job.qjOps[static_cast<size_t>(i)];
    // With 1000 opcodes, 0 to 499 are successful, 500 is running and 501 to 999 are queued.
    op.qoStatus = progress[i < ops / 2 ? 0 : (i == ops / 2 ? 1 : 2)];
    if (op.qoStatus == OpStatus::OP_STATUS_QUEUED) continue;
    // Opcodes start 7 apart and successful ones end at t + 5, with log entries at t to t + 3, so
    // their spans don't overlap: opcode 2 covers 1700000014 to 1700000019.
    const int64_t t = 1700000000 + i * 7;
    op.qoStartTimestamp = Timestamp{t, 1000};
    op.qoExecTimestamp = Timestamp{t, 2000};
    for (int k = 0; k < 4; ++k)
      op.qoLog.push_back(LogEntry{i * 4 + k, {t + k, 5000 * k}, ELogType::ELogMessage,
                                  JSValue::string("* checking disk " + std::to_string(k) + " on " +
                                                  nodeName(static_cast<int>(rng() % 1200)))});
    // The running opcode keeps its start time and log but gets no end time or result.
    if (op.qoStatus == OpStatus::OP_STATUS_SUCCESS) {
      op.qoEndTimestamp = Timestamp{t + 5, 0};
      op.qoResult = JSValue::array({JSValue::boolean(true), JSValue::string("done")});
    }
  }
  return job;
}

const std::string& jobText() {
  static const std::string text = encodeJSON(showJSON(rebalanceJob(1000)));
  return text;
}

void BM_ParsePrint(benchmark::State& state) {
  const std::string& text = jobText();
  for (auto _ : state) {
    auto v = parseJSON(text);
    std::string out = encodeJSON(v.value());
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_LoadStoreJob(benchmark::State& state) {
  const std::string& text = jobText();
  for (auto _ : state) {
    auto job = readJSON<QueuedJob>(parseJSON(text).value());
    std::string out = encodeJSON(showJSON(job.value()));
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The two measured alternately, so the ratio is taken under the same machine load.
void BM_RatioLoadStoreVsParsePrint(benchmark::State& state) {
  const std::string& text = jobText();
  double jsonNs = 0, jobNs = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    std::string a = encodeJSON(parseJSON(text).value());
    auto t1 = std::chrono::steady_clock::now();
    // Parses again from the text instead of reusing the first result, so both spans include a
    // parse. Temporary values die at the end of each statement, hence inside its span; a and b are
    // freed outside both.
    std::string b = encodeJSON(showJSON(readJSON<QueuedJob>(parseJSON(text).value()).value()));
    auto t2 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    jsonNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
    jobNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
  }
  // A ratio of summed times, so longer iterations weigh more than they would in a mean of
  // per-iteration ratios.
  state.counters["vs_parse_print"] = jobNs / jsonNs;
  state.counters["text_MB"] = static_cast<double>(text.size()) / 1e6;
}

}  // namespace

BENCHMARK(BM_ParsePrint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadStoreJob)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RatioLoadStoreVsParsePrint)->Unit(benchmark::kMillisecond);
