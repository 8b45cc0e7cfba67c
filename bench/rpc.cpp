// Node daemon calls against nginx on loopback over TLS: one node versus a batch of 64.
#include <benchmark/benchmark.h>

#include "../test/support/Nginx.hpp"
#include "Corvel/Rpc/Master.hpp"

namespace {

using namespace corvel;

struct Server {
  mirdex_test::TempDir dir;
  int port = mirdex_test::freePort();
  // The shared fixture's nginx takes 64 connections at most: two servers on two loopback
  // addresses carry a batch of 64.
  std::unique_ptr<mirdex_test::Nginx> nginx, nginx2;
  Server() {
    const std::string d = dir.path();
    auto openssl = mirdex_test::findProgram("openssl").value_or("openssl");
    mirdex_test::run({openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                      "-keyout", d + "/noded.key", "-out", d + "/noded.crt", "-days", "2", "-subj", "/CN=noded"},
                     d + "/openssl.log");
    mirdex_test::writeFile(d + "/noded.pem",
                           mirdex_test::readFile(d + "/noded.crt") + mirdex_test::readFile(d + "/noded.key"));
    auto servers = [&](const std::string& ip) {
      return "server {\n  listen " + ip + ":" + std::to_string(port) + " ssl;\n" +
                          "  ssl_certificate " + d + "/noded.crt;\n  ssl_certificate_key " + d + "/noded.key;\n" +
                          "  ssl_client_certificate " + d + "/noded.crt;\n  ssl_verify_client on;\n" +
                          "  location = /master_node_name { return 200 '[true,\"node1.example.com\"]'; }\n}\n";
    };
    nginx = std::make_unique<mirdex_test::Nginx>(d + "/nginx", servers("127.0.0.1"),
                                                 std::vector<std::pair<std::string, int>>{{"127.0.0.1", port}});
    nginx2 = std::make_unique<mirdex_test::Nginx>(d + "/nginx2", servers("127.0.0.2"),
                                                  std::vector<std::pair<std::string, int>>{{"127.0.0.2", port}});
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

void BM_MasterNodeNameBatch(benchmark::State& state) {
  auto env = server().env();
  std::vector<Node> nodes(static_cast<std::size_t>(state.range(0)));
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    nodes[i].nodeName = "node" + std::to_string(i + 1) + ".example.com";
    nodes[i].nodePrimaryIp = i % 2 == 0 ? "127.0.0.1" : "127.0.0.2";
  }
  for (auto _ : state) {
    auto r = executeRpcCall(nodes, RpcCallMasterNodeName{}, env);
    if (r.isBad() || r.value().back().second.isBad()) state.SkipWithError("call failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_MasterNodeNameBatch)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace
