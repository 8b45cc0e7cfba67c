// The master IP activation and the master node's name as a node daemon reports it; the name is
// also asked of nodes marked offline.
#pragma once

#include <string>

#include "Corvel/Objects/Network.hpp"
#include "Corvel/Rpc.hpp"
#include "Corvel/THH/Record.hpp"

namespace corvel {

#define CORVEL_RPC_MASTER_NO_FIELDS(F, X)
CORVEL_DECLARE_RECORD(RpcCallMasterNodeName, rpcCallMasterNodeName, CORVEL_RPC_MASTER_NO_FIELDS)

#define CORVEL_RPC_MASTER_NODE_NAME_FIELDS(F, X) F(X, Master, (simpleField<std::string>("master")), std::string)
CORVEL_DECLARE_RECORD(RpcResultMasterNodeName, rpcResultMasterNodeName, CORVEL_RPC_MASTER_NODE_NAME_FIELDS)

#define CORVEL_RPC_NODE_ACTIVATE_MASTER_IP_FIELDS(F, X)                                        \
  F(X, Params, (simpleField<MasterNetworkParameters>("params")), MasterNetworkParameters)     \
  F(X, Ems, (simpleField<bool>("ems")), bool)
CORVEL_DECLARE_RECORD(RpcCallNodeActivateMasterIp, rpcCallNodeActivateMasterIp,
                      CORVEL_RPC_NODE_ACTIVATE_MASTER_IP_FIELDS)
CORVEL_DECLARE_RECORD(RpcResultNodeActivateMasterIp, rpcResultNodeActivateMasterIp, CORVEL_RPC_MASTER_NO_FIELDS)

template <>
struct RpcCallTraits<RpcCallNodeActivateMasterIp> {
  using Result = RpcResultNodeActivateMasterIp;
  static std::string name(const RpcCallNodeActivateMasterIp&) { return "node_activate_master_ip"; }
  static int64_t timeout(const RpcCallNodeActivateMasterIp&) { return 300; }
  static bool acceptOffline(const RpcCallNodeActivateMasterIp&) { return false; }
  static RpcOutcome<Result> fill(const RpcCallNodeActivateMasterIp&, const JSValue& payload);
};

template <>
struct RpcCallTraits<RpcCallMasterNodeName> {
  using Result = RpcResultMasterNodeName;
  static std::string name(const RpcCallMasterNodeName&) { return "master_node_name"; }
  static int64_t timeout(const RpcCallMasterNodeName&) { return 3600; }
  static bool acceptOffline(const RpcCallMasterNodeName&) { return true; }
  // A JSON string, taken unchanged.
  static RpcOutcome<Result> fill(const RpcCallMasterNodeName&, const JSValue& payload);
};

}  // namespace corvel
