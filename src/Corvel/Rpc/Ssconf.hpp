// The simple-store distribution procedure: the whole simple-store content for the nodes' files.
#pragma once

#include <string>

#include "Corvel/Rpc.hpp"
#include "Corvel/Ssconf.hpp"
#include "Corvel/THH/Record.hpp"

namespace corvel {

#define CORVEL_RPC_WRITE_SSCONF_FILES_FIELDS(F, X) F(X, Values, (simpleField<SSConf>("values")), SSConf)
CORVEL_DECLARE_RECORD(RpcCallWriteSsconfFiles, rpcCallWriteSsconfFiles, CORVEL_RPC_WRITE_SSCONF_FILES_FIELDS)

#define CORVEL_RPC_SSCONF_NO_FIELDS(F, X)
CORVEL_DECLARE_RECORD(RpcResultWriteSsconfFiles, rpcResultWriteSsconfFiles, CORVEL_RPC_SSCONF_NO_FIELDS)

template <>
struct RpcCallTraits<RpcCallWriteSsconfFiles> {
  using Result = RpcResultWriteSsconfFiles;
  static std::string name(const RpcCallWriteSsconfFiles&) { return "write_ssconf_files"; }
  static int64_t timeout(const RpcCallWriteSsconfFiles&) { return 300; }
  static bool acceptOffline(const RpcCallWriteSsconfFiles&) { return false; }
  static RpcOutcome<Result> fill(const RpcCallWriteSsconfFiles&, const JSValue& payload);
};

}  // namespace corvel
