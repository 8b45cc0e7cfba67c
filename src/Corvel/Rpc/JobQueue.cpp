/*
 * Encodes the body of the queue file copy and checks the replies of the three job queue
 * procedures. The executors in Rpc.hpp reach these functions through RpcCallTraits: data before
 * sending, fill once a reply has carried a true success flag. The results have no fields, so a
 * fill only confirms that the payload has the expected shape and otherwise reports a
 * JsonDecodeError for that node.
 */
#include "Corvel/Rpc/JobQueue.hpp"

#include "Corvel/THH/Registry.hpp"

namespace corvel {

CORVEL_DEFINE_RECORD(RpcCallJobqueueUpdate, rpcCallJobqueueUpdate, CORVEL_RPC_JOBQUEUE_UPDATE_FIELDS)
CORVEL_DEFINE_RECORD(RpcCallJobqueueRename, rpcCallJobqueueRename, CORVEL_RPC_JOBQUEUE_RENAME_FIELDS)
CORVEL_DEFINE_RECORD(RpcCallSetDrainFlag, rpcCallSetDrainFlag, CORVEL_RPC_SET_DRAIN_FLAG_FIELDS)
CORVEL_DEFINE_RECORD(RpcResultJobQueueUpdate, rpcResultJobQueueUpdate, CORVEL_RPC_NO_FIELDS)
CORVEL_DEFINE_RECORD(RpcResultJobqueueRename, rpcResultJobqueueRename, CORVEL_RPC_NO_FIELDS)
CORVEL_DEFINE_RECORD(RpcResultSetDrainFlag, rpcResultSetDrainFlag, CORVEL_RPC_NO_FIELDS)

std::string expectedNullText(const JSValue& payload) { return "Expected JSNull, got " + encodeJSONPretty(payload); }

// The body is a two-element array whose second element is itself a pair: file name "f" with
// content "abc" gives ["f",[0,"abc"]].
std::string RpcCallTraits<RpcCallJobqueueUpdate>::data(const RpcCallJobqueueUpdate& c) {
  return encodeJSON(JSValue::array(
      {JSValue::string(c.rpcCallJobqueueUpdateFileName), showJSON(toCompressed(c.rpcCallJobqueueUpdateContent))}));
}

RpcOutcome<RpcResultJobQueueUpdate> RpcCallTraits<RpcCallJobqueueUpdate>::fill(const RpcCallJobqueueUpdate&,
                                                                              const JSValue& payload) {
  if (payload.isNull()) return Ok(RpcResultJobQueueUpdate{});
  return Bad(RpcError::jsonDecodeError(expectedNullText(payload)));
}

RpcOutcome<RpcResultJobqueueRename> RpcCallTraits<RpcCallJobqueueRename>::fill(const RpcCallJobqueueRename& c,
                                                                              const JSValue& payload) {
  // The expected reply grows with the request: two renames need [null,null], and an empty rename
  // list needs []. A single bare null is refused.
  JSValue expected = JSValue::array(JSArray(c.rpcCallJobqueueRenameRename.size(), JSValue::null()));
  if (payload == expected) return Ok(RpcResultJobqueueRename{});
  return Bad(RpcError::jsonDecodeError(expectedNullText(payload)));
}

RpcOutcome<RpcResultSetDrainFlag> RpcCallTraits<RpcCallSetDrainFlag>::fill(const RpcCallSetDrainFlag&,
                                                                          const JSValue& payload) {
  if (payload.isNull()) return Ok(RpcResultSetDrainFlag{});
  return Bad(RpcError::jsonDecodeError(expectedNullText(payload)));
}

}  // namespace corvel

// This block stands outside the namespace, hence the using directive inside it.
CORVEL_DECLARATIONS(RpcJobQueue) {
  using namespace corvel;
  r.record<RpcCallJobqueueUpdate>();
  r.record<RpcCallJobqueueRename>();
  r.record<RpcCallSetDrainFlag>();
  r.record<RpcResultJobQueueUpdate>();
  r.record<RpcResultJobqueueRename>();
  r.record<RpcResultSetDrainFlag>();
}
