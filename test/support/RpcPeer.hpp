// Node calls aimed at a loopback stand-in for the node daemons.
#pragma once

#include <optional>
#include <string>

#include "Corvel/Rpc.hpp"

namespace mirdex_test {

// Every node's daemon port is port; with a certificate directory, the node certificate is its
// noded.pem and the client certificate its file of that name (absent by default).
inline corvel::RpcTransportEnv loopbackRpcEnv(int port, const std::string& certDir = "",
                                              const std::string& clientCert = "missing.pem") {
  corvel::RpcTransportEnv e;
  e.portLookup = [port](const std::string&, const std::string&) { return std::optional<int>(port); };
  if (!certDir.empty()) {
    e.certFile = [certDir] { return certDir + "/noded.pem"; };
    e.clientCertFile = [certDir, clientCert] { return certDir + "/" + clientCert; };
  }
  return e;
}

inline corvel::Node rpcNode(const std::string& name, const std::string& ip, bool offline = false) {
  corvel::Node n{};
  n.nodeName = name;
  n.nodePrimaryIp = ip;
  n.nodeOffline = offline;
  return n;
}

}  // namespace mirdex_test
