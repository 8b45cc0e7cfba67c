#include "Corvel/Rpc/Watcher.hpp"

#include "Corvel/Rpc/JobQueue.hpp"
#include "Corvel/THH/Registry.hpp"

namespace corvel {

Field<TimeAsDoubleJSON> watcherPauseTimeField() {
  return optionalField(customField<TimeAsDoubleJSON>(
      [](const JSObject&, const JSValue& v) { return readJSON<TimeAsDoubleJSON>(v); },
      [](const TimeAsDoubleJSON& t) { return std::pair<JSValue, JSObject>(showJSON(t), {}); }, {},
      simpleField<TimeAsDoubleJSON>("time")));
}

CORVEL_DEFINE_RECORD(RpcCallSetWatcherPause, rpcCallSetWatcherPause, CORVEL_RPC_SET_WATCHER_PAUSE_FIELDS)
CORVEL_DEFINE_RECORD(RpcResultSetWatcherPause, rpcResultSetWatcherPause, CORVEL_RPC_WATCHER_NO_FIELDS)

RpcOutcome<RpcResultSetWatcherPause> RpcCallTraits<RpcCallSetWatcherPause>::fill(const RpcCallSetWatcherPause&,
                                                                                const JSValue& payload) {
  if (payload.isNull()) return Ok(RpcResultSetWatcherPause{});
  return Bad(RpcError::jsonDecodeError(expectedNullText(payload)));
}

}  // namespace corvel

CORVEL_DECLARATIONS(RpcWatcher) {
  using namespace corvel;
  r.record<RpcCallSetWatcherPause>();
  r.record<RpcResultSetWatcherPause>();
}
