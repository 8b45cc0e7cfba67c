// Node daemon calls against nginx on loopback over TLS with client certificates: a batch of one
// node versus a batch of 64 nodes, each node getting its own job file.
//
// One nginx for every size: one worker process (master process off), keep-alive at nginx's
// defaults (75 s, 1000 requests), "ssl_verify_client on", one listen address per node
// (127.0.0.1 to 127.0.0.64). "Kept" runs as a daemon does, over the connections its earlier calls
// left open; "NewConnections" closes them before every batch, so each call pays a full handshake.
#include <benchmark/benchmark.h>

#include "../test/support/Nginx.hpp"
#include "Corvel/Rpc/JobQueue.hpp"

namespace {

using namespace corvel;

constexpr int kNodes = 64;

std::string nodeAddress(int i) { return "127.0.0." + std::to_string(i + 1); }

struct Server {
  mirdex_test::TempDir dir;
  int port = mirdex_test::freePort();
  std::unique_ptr<mirdex_test::Nginx> nginx;
  Server() {
    const std::string d = dir.path();
    auto openssl = mirdex_test::findProgram("openssl").value_or("openssl");
    mirdex_test::run({openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                      "-keyout", d + "/noded.key", "-out", d + "/noded.crt", "-days", "2", "-subj", "/CN=noded"},
                     d + "/openssl.log");
    mirdex_test::writeFile(d + "/noded.pem",
                           mirdex_test::readFile(d + "/noded.crt") + mirdex_test::readFile(d + "/noded.key"));
    std::string server = "server {\n";
    std::vector<std::pair<std::string, int>> listens;
    for (int i = 0; i < kNodes; ++i) {
      server += "  listen " + nodeAddress(i) + ":" + std::to_string(port) + " ssl;\n";
      listens.emplace_back(nodeAddress(i), port);
    }
    server += "  ssl_certificate " + d + "/noded.crt;\n  ssl_certificate_key " + d + "/noded.key;\n" +
              "  ssl_client_certificate " + d + "/noded.crt;\n  ssl_verify_client on;\n" +
              "  location = /jobqueue_update { return 200 '[true,null]'; }\n}\n";
    nginx = std::make_unique<mirdex_test::Nginx>(d + "/nginx", server, listens, 4 * kNodes);
  }
  RpcTransportEnv env() const {
    RpcTransportEnv e;
    int p = port;
    std::string d = dir.path();
    e.portLookup = [p](const std::string&, const std::string&) { return std::optional<int>(p); };
    e.certFile = [d] { return d + "/noded.pem"; };
    e.clientCertFile = [d] { return d + "/none.pem"; };
    return e;
  }
};

Server& server() {
  static Server s;
  return s;
}

// A queued job of a few kilobytes, as the job queue copies it to the other master candidates.
std::string jobFile(int id, const std::string& instance) {
  std::string ops;
  for (int op = 0; op < 6; ++op) {
    if (op > 0) ops += ",";
    ops += "{\"input\":{\"OP_ID\":\"OP_INSTANCE_MIGRATE\",\"instance_name\":\"" + instance +
           "\",\"mode\":\"live\",\"cleanup\":false,\"allow_failover\":true,\"ignore_ipolicy\":false,"
           "\"comment\":null,\"debug_level\":0,\"priority\":0,\"depends\":[[" +
           std::to_string(id - 1) + ",[\"success\"]]]},\"status\":\"queued\",\"result\":null,\"log\":[],"
           "\"start_timestamp\":null,\"exec_timestamp\":null,\"end_timestamp\":null,\"priority\":0}";
  }
  return "{\"id\":" + std::to_string(id) + ",\"ops\":[" + ops +
         "],\"received_timestamp\":[1718200000,123456],\"start_timestamp\":null,\"end_timestamp\":null,"
         "\"archived\":false,\"livelock\":null,\"process_id\":null}";
}

std::vector<std::pair<Node, RpcCallJobqueueUpdate>> batch(int size) {
  std::vector<std::pair<Node, RpcCallJobqueueUpdate>> calls;
  for (int i = 0; i < size; ++i) {
    Node n{};
    n.nodeName = "node-r" + std::to_string(10 + i / 16) + "-" + std::to_string(100 + i) + ".dc1.example.com";
    n.nodePrimaryIp = nodeAddress(i);
    int job = 48213 + i;
    calls.emplace_back(n, RpcCallJobqueueUpdate{"/var/lib/corvel/queue/job-" + std::to_string(job),
                                                jobFile(job, "inst-" + std::to_string(i) + ".dc1.example.com")});
  }
  return calls;
}

void send(benchmark::State& state, const std::vector<std::pair<Node, RpcCallJobqueueUpdate>>& calls,
          const RpcTransportEnv& env) {
  auto r = executeRpcCalls(calls, env);
  if (r.isBad()) return state.SkipWithError(r.error().c_str());
  for (const auto& [node, outcome] : r.value())
    if (outcome.isBad()) return state.SkipWithError("a node call failed");
  benchmark::DoNotOptimize(r);
}

void BM_JobqueueUpdateKept(benchmark::State& state) {
  auto env = server().env();
  auto calls = batch(static_cast<int>(state.range(0)));
  dropRpcConnections();
  send(state, calls, env);  // opens the connections the timed batches keep
  for (auto _ : state) send(state, calls, env);
  state.SetLabel("nginx: 1 worker");
}
BENCHMARK(BM_JobqueueUpdateKept)->Arg(1)->Arg(kNodes)->Unit(benchmark::kMillisecond);

void BM_JobqueueUpdateNewConnections(benchmark::State& state) {
  auto env = server().env();
  auto calls = batch(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    dropRpcConnections();
    state.ResumeTiming();
    send(state, calls, env);
  }
  state.SetLabel("nginx: 1 worker");
}
BENCHMARK(BM_JobqueueUpdateNewConnections)->Arg(1)->Arg(kNodes)->Unit(benchmark::kMillisecond);

}  // namespace
