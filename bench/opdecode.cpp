// Reading the operations of a job file: 1,000 meta-opcodes of the kinds a cluster's jobs hold
// (migrations, failovers, disk replacements, evacuations, instance creations and changes, tags,
// verifications) in random order over 1,000 nodes with realistic names, beside the parse of the
// same text. Decoding works on the parsed value, so BM_DecodeJobFile / BM_ParseJobFile is the
// cost of decoding against parsing; BM_ParseAndDecode is the whole read.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>

#include "Corvel/JSON/Value.hpp"
#include "Corvel/OpCodes.hpp"

namespace {

using corvel::JSValue;

constexpr int kNodes = 1000;
constexpr int kOps = 1000;

std::string num(uint64_t i) { return std::to_string(i); }

// The index wraps at kNodes and is padded to four digits: 1047 gives node-0047.rack7. Since 1,000
// is a multiple of 40, the rack is the same before and after wrapping.
std::string nodeName(uint64_t i) {
  std::string n = num(i % kNodes);
  return "node-" + std::string(4 - std::min<std::size_t>(4, n.size()), '0') + n + ".rack" + num(i % 40) +
         ".dc1.example.com";
}

// The role follows from the index, so an index always gives the same name: 8 % 6 = 2 gives
// cache-8.prod.example.com.
std::string instName(uint64_t i) {
  static const char* roles[] = {"web", "db", "cache", "queue", "build", "mail"};
  return std::string(roles[i % 6]) + "-" + num(i) + ".prod.example.com";
}

// Nothing is escaped, so s must hold no quotes, backslashes or control characters.
std::string q(const std::string& s) { return "\"" + s + "\""; }

// The common parameters a submitted job carries on each operation.
std::string common(std::mt19937_64& rng, uint64_t job) {
  // The text opens the JSON object and ends in a comma, so the result of opcode() must follow it
  // directly. About one operation in four has priority -10 and one in five carries a dependency.
  // The two numbers in the reasons derive from job alone: job 2 adds 2000006 to the base, and 17
  // more for the second.
  std::string s = R"({"dry_run": false, "priority": )" + std::string(rng() % 4 == 0 ? "-10" : "0") +
                  R"(, "depends": )" + (rng() % 5 == 0 ? "[[-1, [\"success\"]]]" : "null") +
                  R"(, "comment": null, "reason": [["gnt:client:gnt-instance", "scheduled maintenance", )" +
                  num(1700000000000000000ULL + job * 1000003) + R"(], ["gnt:opcode:submit", "", )" +
                  num(1700000000000000000ULL + job * 1000003 + 17) + "]], ";
  return s;
}

// Returns the rest of the object that common() opened, so each case starts with a key and ends
// with the closing brace.
std::string opcode(std::mt19937_64& rng, uint64_t i) {
  // All three are drawn whichever case follows, so each kind uses up the same number of draws. The
  // nodes n and m are independent and can coincide, which does no harm to text that is only
  // decoded.
  const uint64_t n = rng() % kNodes, m = rng() % kNodes, inst = rng() % (4 * kNodes);
  switch (rng() % 10) {
    case 0:
      return R"("OP_ID": "OP_INSTANCE_MIGRATE", "instance_name": )" + q(instName(inst)) +
             R"(, "mode": "live", "cleanup": false, "allow_failover": true, "target_node": )" + q(nodeName(n)) +
             R"(, "ignore_ipolicy": false, "ignore_hvversions": false, "allow_runtime_changes": true})";
    case 1:
      return R"("OP_ID": "OP_INSTANCE_FAILOVER", "instance_name": )" + q(instName(inst)) +
             R"(, "shutdown_timeout": 120, "ignore_consistency": false, "iallocator": "hail", "cleanup": false})";
    case 2:
      return R"("OP_ID": "OP_INSTANCE_REPLACE_DISKS", "instance_name": )" + q(instName(inst)) +
             R"(, "mode": "replace_new_secondary", "disks": [], "remote_node": )" + q(nodeName(m)) +
             R"(, "early_release": true, "ignore_ipolicy": false})";
    case 3:
      return R"("OP_ID": "OP_NODE_EVACUATE", "early_release": false, "node_name": )" + q(nodeName(n)) +
             R"(, "remote_node": )" + q(nodeName(m)) + R"(, "mode": "all", "ignore_soft_errors": false})";
    case 4:
      // The longest kind, with nested lists and objects. One disk size is a number and the other
      // the string "100G", so decoding meets both forms.
      return R"("OP_ID": "OP_INSTANCE_CREATE", "instance_name": )" + q(instName(inst)) +
             R"(, "mode": "create", "disk_template": "drbd", "disks": [{"size": 20480, "mode": "rw"}, {"size": "100G", "vg": "xenvg"}],)"
             R"( "nics": [{"mac": "auto", "link": "br0", "network": "prod-net"}], "os_type": "debian-image+default",)"
             R"( "pnode": )" +
             q(nodeName(n)) + R"(, "snode": )" + q(nodeName(m)) +
             R"(, "beparams": {"memory": 4096, "vcpus": 2, "auto_balance": true}, "hvparams": {"kernel_path": "", "acpi": true},)"
             R"( "osparams": {"dhcp": "yes"}, "tags": ["env:prod", "team:storage"], "start": true, "wait_for_sync": true})";
    case 5:
      return R"("OP_ID": "OP_INSTANCE_SET_PARAMS", "instance_name": )" + q(instName(inst)) +
             R"(, "beparams": {"memory": 8192}, "nics": [["modify", 0, {"link": "br1"}]],)"
             R"( "disks": [["add", -1, {"size": 10240, "mode": "rw"}]], "runtime_mem": 6144, "hotplug": true})";
    case 6:
      // The literal breaks off inside the tag for the number to complete it: n = 57 gives rack-17,
      // the same rack as in the node's name.
      return R"("OP_ID": "OP_TAGS_SET", "kind": "node", "name": )" + q(nodeName(n)) +
             R"(, "tags": ["mirdex:nlocation:rack-)" + num(n % 40) + R"(", "maintenance"]})";
    case 7:
      return R"("OP_ID": "OP_INSTANCE_STARTUP", "instance_name": )" + q(instName(inst)) +
             R"(, "force": false, "ignore_offline_nodes": false, "hvparams": {}, "beparams": {}, "no_remember": false,)"
             R"( "startup_paused": false, "shutdown_timeout": 120})";
    case 8:
      return R"("OP_ID": "OP_GROUP_ASSIGN_NODES", "group_name": "group-)" + num(n % 8) + R"(", "force": false, "nodes": [)" +
             q(nodeName(n)) + ", " + q(nodeName(m)) + "]}";
    // Takes the remaining draw, 9. The group follows from the position i, not from a random
    // number: i = 10 gives group-2.
    default:
      return R"("OP_ID": "OP_CLUSTER_VERIFY_GROUP", "group_name": "group-)" + num(i % 8) +
             R"(", "debug_simulate_errors": false, "error_codes": true, "skip_checks": ["nplusone_mem"],)"
             R"( "ignore_errors": ["ENODEHV"], "verbose": false})";
  }
}

// Built once from a fixed seed, so the benchmarks here all work on the same text.
const std::string& jobFile() {
  static const std::string text = [] {
    std::mt19937_64 rng(21);
    std::string s = "[";
    for (int i = 0; i < kOps; ++i) {
      if (i) s += ",\n";
      // Three operations in a row share a job number and with it the reason numbers: positions 3,
      // 4 and 5 belong to job 1. Priority and dependency are still drawn for each operation.
      s += common(rng, static_cast<uint64_t>(i / 3)) + opcode(rng, static_cast<uint64_t>(i));
    }
    return s + "]";
  }();
  return text;
}

// Parsed once and kept, so that BM_DecodeJobFile can time decoding without the parse.
const JSValue& parsed() {
  static const JSValue v = corvel::parseJSON(jobFile()).value();
  return v;
}

void BM_ParseJobFile(benchmark::State& state) {
  for (auto _ : state) {
    auto v = corvel::parseJSON(jobFile());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * jobFile().size()));
}
BENCHMARK(BM_ParseJobFile)->Unit(benchmark::kMicrosecond);

void BM_DecodeJobFile(benchmark::State& state) {
  const JSValue& v = parsed();
  // A trial decode before timing reports a text that does not read; the loop then runs no
  // iterations, and it need not check each result itself.
  if (corvel::readJSONs<corvel::MetaOpCode>(v).isBad()) state.SkipWithError("the job file does not read");
  for (auto _ : state) {
    auto ops = corvel::readJSONs<corvel::MetaOpCode>(v);
    benchmark::DoNotOptimize(ops);
  }
  state.SetItemsProcessed(state.iterations() * kOps);
}
BENCHMARK(BM_DecodeJobFile)->Unit(benchmark::kMicrosecond);

void BM_ParseAndDecode(benchmark::State& state) {
  for (auto _ : state) {
    // The parsed value is a temporary that lives to the end of this statement, so it outlasts the
    // decode, and freeing it is part of the measured time.
    auto ops = corvel::readJSONs<corvel::MetaOpCode>(corvel::parseJSON(jobFile()).value());
    benchmark::DoNotOptimize(ops);
  }
  state.SetItemsProcessed(state.iterations() * kOps);
}
BENCHMARK(BM_ParseAndDecode)->Unit(benchmark::kMicrosecond);

}  // namespace
