#include "Corvel/Rpc/Ssconf.hpp"

#include "Corvel/Rpc/JobQueue.hpp"
#include "Corvel/THH/Registry.hpp"

namespace corvel {

CORVEL_DEFINE_RECORD(RpcCallWriteSsconfFiles, rpcCallWriteSsconfFiles, CORVEL_RPC_WRITE_SSCONF_FILES_FIELDS)
CORVEL_DEFINE_RECORD(RpcResultWriteSsconfFiles, rpcResultWriteSsconfFiles, CORVEL_RPC_SSCONF_NO_FIELDS)

RpcOutcome<RpcResultWriteSsconfFiles> RpcCallTraits<RpcCallWriteSsconfFiles>::fill(const RpcCallWriteSsconfFiles&,
                                                                                  const JSValue& payload) {
  if (payload.isNull()) return Ok(RpcResultWriteSsconfFiles{});
  return Bad(RpcError::jsonDecodeError(expectedNullText(payload)));
}

}  // namespace corvel

CORVEL_DECLARATIONS(RpcSsconf) {
  using namespace corvel;
  r.record<RpcCallWriteSsconfFiles>();
  r.record<RpcResultWriteSsconfFiles>();
}
