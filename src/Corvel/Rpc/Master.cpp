#include "Corvel/Rpc/Master.hpp"

#include "Corvel/Rpc/JobQueue.hpp"
#include "Corvel/THH/Registry.hpp"

namespace corvel {

CORVEL_DEFINE_RECORD(RpcCallMasterNodeName, rpcCallMasterNodeName, CORVEL_RPC_MASTER_NO_FIELDS)
CORVEL_DEFINE_RECORD(RpcResultMasterNodeName, rpcResultMasterNodeName, CORVEL_RPC_MASTER_NODE_NAME_FIELDS)
CORVEL_DEFINE_RECORD(RpcCallNodeActivateMasterIp, rpcCallNodeActivateMasterIp, CORVEL_RPC_NODE_ACTIVATE_MASTER_IP_FIELDS)
CORVEL_DEFINE_RECORD(RpcResultNodeActivateMasterIp, rpcResultNodeActivateMasterIp, CORVEL_RPC_MASTER_NO_FIELDS)

RpcOutcome<RpcResultNodeActivateMasterIp> RpcCallTraits<RpcCallNodeActivateMasterIp>::fill(
    const RpcCallNodeActivateMasterIp&, const JSValue& payload) {
  if (payload.isNull()) return Ok(RpcResultNodeActivateMasterIp{});
  return Bad(RpcError::jsonDecodeError(expectedNullText(payload)));
}

RpcOutcome<RpcResultMasterNodeName> RpcCallTraits<RpcCallMasterNodeName>::fill(const RpcCallMasterNodeName&,
                                                                              const JSValue& payload) {
  if (payload.isString()) return Ok(RpcResultMasterNodeName{payload.asString()});
  return Bad(RpcError::jsonDecodeError("expected string, but got " + encodeJSONPretty(payload)));
}

}  // namespace corvel

CORVEL_DECLARATIONS(RpcMaster) {
  using namespace corvel;
  r.record<RpcCallMasterNodeName>();
  r.record<RpcResultMasterNodeName>();
  r.record<RpcCallNodeActivateMasterIp>();
  r.record<RpcResultNodeActivateMasterIp>();
}
