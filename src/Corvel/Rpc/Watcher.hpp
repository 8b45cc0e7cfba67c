// The watcher pause procedure: one optional point in time for the nodes' cluster watcher.
#pragma once

#include <optional>
#include <string>

#include "Corvel/JSON.hpp"
#include "Corvel/Rpc.hpp"
#include "Corvel/THH/Record.hpp"

namespace corvel {

using OptionalTime = std::optional<TimeAsDoubleJSON>;

// The time's reading failure carries no key name.
Field<TimeAsDoubleJSON> watcherPauseTimeField();

#define CORVEL_RPC_SET_WATCHER_PAUSE_FIELDS(F, X) \
  F(X, Time, (watcherPauseTimeField()), OptionalTime)
CORVEL_DECLARE_RECORD(RpcCallSetWatcherPause, rpcCallSetWatcherPause, CORVEL_RPC_SET_WATCHER_PAUSE_FIELDS)

#define CORVEL_RPC_WATCHER_NO_FIELDS(F, X)
CORVEL_DECLARE_RECORD(RpcResultSetWatcherPause, rpcResultSetWatcherPause, CORVEL_RPC_WATCHER_NO_FIELDS)

template <>
struct RpcCallTraits<RpcCallSetWatcherPause> {
  using Result = RpcResultSetWatcherPause;
  static std::string name(const RpcCallSetWatcherPause&) { return "set_watcher_pause"; }
  static int64_t timeout(const RpcCallSetWatcherPause&) { return 300; }
  static bool acceptOffline(const RpcCallSetWatcherPause&) { return false; }
  static RpcOutcome<Result> fill(const RpcCallSetWatcherPause&, const JSValue& payload);
};

}  // namespace corvel
