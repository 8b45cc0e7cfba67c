// The job queue's node daemon procedures: copy a queue file, rename queue files, set the drain flag.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Corvel/Rpc.hpp"
#include "Corvel/THH/Record.hpp"

namespace corvel {

using RenamePairs = std::vector<std::pair<std::string, std::string>>;

// The field list is a macro so that the declaration here and the definition in the source file
// expand the same list. A field added or reordered here changes both.
#define CORVEL_RPC_JOBQUEUE_UPDATE_FIELDS(F, X)                           \
  F(X, FileName, (simpleField<std::string>("file_name")), std::string) \
  F(X, Content, (simpleField<std::string>("content")), std::string)
// The second argument is the prefix of the member names: with the field FileName it gives
// rpcCallJobqueueUpdateFileName, which the source file uses.
CORVEL_DECLARE_RECORD(RpcCallJobqueueUpdate, rpcCallJobqueueUpdate, CORVEL_RPC_JOBQUEUE_UPDATE_FIELDS)

#define CORVEL_RPC_JOBQUEUE_RENAME_FIELDS(F, X) F(X, Rename, (simpleField<RenamePairs>("rename")), RenamePairs)
CORVEL_DECLARE_RECORD(RpcCallJobqueueRename, rpcCallJobqueueRename, CORVEL_RPC_JOBQUEUE_RENAME_FIELDS)

#define CORVEL_RPC_SET_DRAIN_FLAG_FIELDS(F, X) F(X, Value, (simpleField<bool>("value")), bool)
CORVEL_DECLARE_RECORD(RpcCallSetDrainFlag, rpcCallSetDrainFlag, CORVEL_RPC_SET_DRAIN_FLAG_FIELDS)

#define CORVEL_RPC_NO_FIELDS(F, X)
CORVEL_DECLARE_RECORD(RpcResultJobQueueUpdate, rpcResultJobQueueUpdate, CORVEL_RPC_NO_FIELDS)
CORVEL_DECLARE_RECORD(RpcResultJobqueueRename, rpcResultJobqueueRename, CORVEL_RPC_NO_FIELDS)
CORVEL_DECLARE_RECORD(RpcResultSetDrainFlag, rpcResultSetDrainFlag, CORVEL_RPC_NO_FIELDS)

// "Expected JSNull, got " and the payload's readable text.
std::string expectedNullText(const JSValue& payload);

// Declaring data makes HasOwnRpcData true for this call, so rpcCallData uses it in place of the
// positional array. Without it, the content would travel as an ordinary field and never be
// compressed.
template <>
struct RpcCallTraits<RpcCallJobqueueUpdate> {
  using Result = RpcResultJobQueueUpdate;
  // This text becomes the URL path, so it must match the procedure name that the node daemon
  // answers to.
  static std::string name(const RpcCallJobqueueUpdate&) { return "jobqueue_update"; }
  static int64_t timeout(const RpcCallJobqueueUpdate&) { return 300; }
  // With false, a node marked offline gets an OfflineNodeError and no request is sent to it.
  static bool acceptOffline(const RpcCallJobqueueUpdate&) { return false; }
  // The content travels packed, plain below 4096 bytes.
  static std::string data(const RpcCallJobqueueUpdate& c);
  static RpcOutcome<Result> fill(const RpcCallJobqueueUpdate&, const JSValue& payload);
};

// There is no data member here, so the body is the compact JSON array that toJSArray makes from
// the record. The fill takes the call itself because the number of renames determines the valid
// reply.
template <>
struct RpcCallTraits<RpcCallJobqueueRename> {
  using Result = RpcResultJobqueueRename;
  static std::string name(const RpcCallJobqueueRename&) { return "jobqueue_rename"; }
  static int64_t timeout(const RpcCallJobqueueRename&) { return 300; }
  static bool acceptOffline(const RpcCallJobqueueRename&) { return false; }
  // One null per rename.
  static RpcOutcome<Result> fill(const RpcCallJobqueueRename& c, const JSValue& payload);
};

// The body again comes from the record's positional form, here with the flag as its one field.
template <>
struct RpcCallTraits<RpcCallSetDrainFlag> {
  using Result = RpcResultSetDrainFlag;
  static std::string name(const RpcCallSetDrainFlag&) { return "jobqueue_set_drain_flag"; }
  // The 300 seconds cover the whole request and pass the clamp in rpcRequestOptions unchanged.
  static int64_t timeout(const RpcCallSetDrainFlag&) { return 300; }
  static bool acceptOffline(const RpcCallSetDrainFlag&) { return false; }
  // Accepts null alone; any other payload becomes a JsonDecodeError that quotes it.
  static RpcOutcome<Result> fill(const RpcCallSetDrainFlag&, const JSValue& payload);
};

}  // namespace corvel
