// The file upload procedure: one whole local file, with its mode, owner and group names and times,
// stored under its virtual-cluster path on the nodes.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "Corvel/Errors.hpp"
#include "Corvel/JSON/StandardFields.hpp"
#include "Corvel/Rpc.hpp"
#include "Corvel/Runtime.hpp"
#include "Corvel/THH/Record.hpp"

namespace corvel {

// A mode outside 0 ... 2^32 - 1 is refused, not wrapped.
#define CORVEL_RPC_UPLOAD_FILE_FIELDS(F, X)                                                   \
  F(X, FileName, (simpleField<std::string>("file_name")), std::string)                       \
  F(X, Content, (simpleField<Compressed>("content")), Compressed)                            \
  F(X, Mode, (optionalField(fileModeAsIntField("mode"))), std::optional<mode_t>)             \
  F(X, Uid, (simpleField<std::string>("uid")), std::string)                                  \
  F(X, Gid, (simpleField<std::string>("gid")), std::string)                                  \
  F(X, Atime, (timeAsDoubleField("atime")), ClockTime)                                       \
  F(X, Mtime, (timeAsDoubleField("mtime")), ClockTime)
CORVEL_DECLARE_RECORD(RpcCallUploadFile, rpcCallUploadFile, CORVEL_RPC_UPLOAD_FILE_FIELDS)

#define CORVEL_RPC_UPLOAD_NO_FIELDS(F, X)
CORVEL_DECLARE_RECORD(RpcResultUploadFile, rpcResultUploadFile, CORVEL_RPC_UPLOAD_NO_FIELDS)

template <>
struct RpcCallTraits<RpcCallUploadFile> {
  using Result = RpcResultUploadFile;
  static std::string name(const RpcCallUploadFile&) { return "upload_file_single"; }
  static int64_t timeout(const RpcCallUploadFile&) { return 900; }
  static bool acceptOffline(const RpcCallUploadFile&) { return false; }
  static RpcOutcome<Result> fill(const RpcCallUploadFile&, const JSValue& payload);
};

// The call for a local file: its virtual-cluster path, bytes, full mode word, owner and group
// names from the daemon account tables, and times in whole seconds. Every failure is a
// GenericError; an owner or group outside the tables names the id and the path.
GenericResult<CorvelException, RpcCallUploadFile> prepareRpcCallUploadFile(const RuntimeEnts& ents,
                                                                          const std::string& path);

}  // namespace corvel
