#include "Corvel/Rpc/Master.hpp"

#include "Corvel/THH/Registry.hpp"

namespace corvel {

CORVEL_DEFINE_RECORD(RpcCallMasterNodeName, rpcCallMasterNodeName, CORVEL_RPC_MASTER_NO_FIELDS)
CORVEL_DEFINE_RECORD(RpcResultMasterNodeName, rpcResultMasterNodeName, CORVEL_RPC_MASTER_NODE_NAME_FIELDS)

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
}
