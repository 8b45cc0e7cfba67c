#include "Corvel/Rpc/NodeInfo.hpp"

#include <cmath>
#include <map>
#include <tuple>

#include "Corvel/THH/Registry.hpp"

namespace corvel {

std::string PyValue<InstanceState>::showValue(InstanceState s) {
  return pyInteger(instanceStateToRaw(s));
}

CORVEL_DEFINE_RECORD(RpcCallInstanceInfo, rpcCallInstInfo, CORVEL_RPC_CALL_INSTANCE_INFO_FIELDS)
CORVEL_DEFINE_RECORD(InstanceInfo, instInfo, CORVEL_INSTANCE_INFO_FIELDS)
CORVEL_DEFINE_RECORD(RpcResultInstanceInfo, rpcResInstInfo, CORVEL_RPC_RESULT_INSTANCE_INFO_FIELDS)
CORVEL_DEFINE_RECORD(RpcCallAllInstancesInfo, rpcCallAllInstInfo, CORVEL_RPC_CALL_ALL_INSTANCES_INFO_FIELDS)
CORVEL_DEFINE_RECORD(RpcResultAllInstancesInfo, rpcResAllInstInfo, CORVEL_RPC_RESULT_ALL_INSTANCES_INFO_FIELDS)
CORVEL_DEFINE_RECORD(InstanceConsoleInfoParams, instConsInfoParams, CORVEL_INSTANCE_CONSOLE_INFO_PARAMS_FIELDS)
CORVEL_DEFINE_RECORD(RpcCallInstanceConsoleInfo, rpcCallInstConsInfo, CORVEL_RPC_CALL_INSTANCE_CONSOLE_INFO_FIELDS)
CORVEL_DEFINE_RECORD(InstanceConsoleInfo, instConsInfo, CORVEL_INSTANCE_CONSOLE_INFO_FIELDS)
CORVEL_DEFINE_RECORD(RpcResultInstanceConsoleInfo, rpcResInstConsInfo, CORVEL_RPC_RESULT_INSTANCE_CONSOLE_INFO_FIELDS)
CORVEL_DEFINE_RECORD(RpcCallInstanceList, rpcCallInstList, CORVEL_RPC_CALL_INSTANCE_LIST_FIELDS)
CORVEL_DEFINE_RECORD(RpcResultInstanceList, rpcResInstList, CORVEL_RPC_RESULT_INSTANCE_LIST_FIELDS)
CORVEL_DEFINE_RECORD(RpcCallNodeInfo, rpcCallNodeInfo, CORVEL_RPC_CALL_NODE_INFO_FIELDS)
CORVEL_DEFINE_RECORD(StorageInfo, storageInfo, CORVEL_STORAGE_INFO_FIELDS)
CORVEL_DEFINE_RECORD(HvInfo, hvInfo, CORVEL_HV_INFO_FIELDS)
CORVEL_DEFINE_RECORD(RpcResultNodeInfo, rpcResNodeInfo, CORVEL_RPC_RESULT_NODE_INFO_FIELDS)
CORVEL_DEFINE_RECORD(RpcCallVersion, rpcCallVersion, CORVEL_RPC_NODE_INFO_NO_FIELDS)
CORVEL_DEFINE_RECORD(RpcResultVersion, rpcResultVersion, CORVEL_RPC_RESULT_VERSION_FIELDS)
CORVEL_DEFINE_RECORD(RpcCallStorageList, rpcCallStorageList, CORVEL_RPC_CALL_STORAGE_LIST_FIELDS)
CORVEL_DEFINE_RECORD(RpcResultStorageList, rpcResStorageList, CORVEL_RPC_RESULT_STORAGE_LIST_FIELDS)
CORVEL_DEFINE_RECORD(RpcCallTestDelay, rpcCallTestDelay, CORVEL_RPC_CALL_TEST_DELAY_FIELDS)
CORVEL_DEFINE_RECORD(RpcCallExportList, rpcCallExportList, CORVEL_RPC_NODE_INFO_NO_FIELDS)
CORVEL_DEFINE_RECORD(RpcResultExportList, rpcResExportList, CORVEL_RPC_RESULT_EXPORT_LIST_FIELDS)

std::string expectedObjectText(const JSValue& payload) { return "Expected JSObject, got " + encodeJSONPretty(payload); }

namespace {

template <class T>
RpcOutcome<T> decoded(Result<T> r) {
  if (r.isBad()) return Bad(RpcError::jsonDecodeError(std::move(r).error()));
  return Ok(std::move(r).value());
}

// Every member read as a record; the last failing member's text is the one reported.
template <class T>
RpcOutcome<std::vector<std::pair<std::string, T>>> readKeyedRecords(const JSValue& payload) {
  if (!payload.isObject()) return Bad(RpcError::jsonDecodeError(expectedObjectText(payload)));
  std::vector<std::pair<std::string, T>> out;
  std::optional<std::string> failure;
  for (const auto& [name, value] : payload.asObject()) {
    auto r = readJSON<T>(value);
    if (r.isBad())
      failure = std::move(r).error();
    else if (!failure)
      out.emplace_back(name, std::move(r).value());
  }
  if (failure) return Bad(RpcError::jsonDecodeError(std::move(*failure)));
  return Ok(std::move(out));
}

}  // namespace

Result<RpcResultTestDelay> JSONTraits<RpcResultTestDelay>::read(const JSValue& v) {
  if (v.isNull()) return Ok(RpcResultTestDelay{});
  return Bad("Unable to read RpcResultTestDelay");
}

int64_t testDelayTimeout(double duration) {
  constexpr int64_t upper = 2147483647;
  double sum = duration + 5.0;
  if (std::isnan(sum)) return upper;
  double seconds = std::ceil(sum);
  if (seconds < 1.0) return 1;
  if (seconds > static_cast<double>(upper)) return upper;
  return static_cast<int64_t>(seconds);
}

RpcOutcome<RpcResultInstanceInfo> RpcCallTraits<RpcCallInstanceInfo>::fill(const RpcCallInstanceInfo&,
                                                                          const JSValue& payload) {
  if (!payload.isObject()) return Bad(RpcError::jsonDecodeError(expectedObjectText(payload)));
  if (payload.asObject().empty()) return Ok(RpcResultInstanceInfo{});
  auto info = decoded(readJSON<InstanceInfo>(payload));
  if (info.isBad()) return Bad(std::move(info).error());
  return Ok(RpcResultInstanceInfo{std::move(info).value()});
}

std::string RpcCallTraits<RpcCallAllInstancesInfo>::data(const RpcCallAllInstancesInfo& c) {
  JSArray names;
  std::map<Hypervisor, const HvParams*> byHypervisor;  // enumeration order, the last pair winning
  for (const auto& [hv, params] : c.rpcCallAllInstInfoHypervisors) {
    names.push_back(showJSON(hv));
    byHypervisor.insert_or_assign(hv, &params);
  }
  JSObject params;
  for (const auto& [hv, p] : byHypervisor) params.emplace_back(hypervisorToRaw(hv), showJSON(*p));
  return encodeJSON(JSValue::array({JSValue::array(std::move(names)), JSValue::object(std::move(params))}));
}

RpcOutcome<RpcResultAllInstancesInfo> RpcCallTraits<RpcCallAllInstancesInfo>::fill(const RpcCallAllInstancesInfo&,
                                                                                  const JSValue& payload) {
  auto r = readKeyedRecords<InstanceInfo>(payload);
  if (r.isBad()) return Bad(std::move(r).error());
  return Ok(RpcResultAllInstancesInfo{std::move(r).value()});
}

std::string RpcCallTraits<RpcCallInstanceConsoleInfo>::data(const RpcCallInstanceConsoleInfo& c) {
  // std::string compares bytes, which for UTF-8 is code-point order.
  std::map<std::string, const InstanceConsoleInfoParams*> byName;
  for (const auto& [name, params] : c.rpcCallInstConsInfoInstanceInfo) byName.insert_or_assign(name, &params);
  JSObject body;
  for (const auto& [name, p] : byName) body.emplace_back(name, showJSON(*p));
  return encodeJSON(JSValue::object(std::move(body)));
}

RpcOutcome<RpcResultInstanceConsoleInfo> RpcCallTraits<RpcCallInstanceConsoleInfo>::fill(
    const RpcCallInstanceConsoleInfo&, const JSValue& payload) {
  auto r = readKeyedRecords<InstanceConsoleInfo>(payload);
  if (r.isBad()) return Bad(std::move(r).error());
  return Ok(RpcResultInstanceConsoleInfo{std::move(r).value()});
}

RpcOutcome<RpcResultInstanceList> RpcCallTraits<RpcCallInstanceList>::fill(const RpcCallInstanceList&,
                                                                          const JSValue& payload) {
  auto r = decoded(readJSON<Texts>(payload));
  if (r.isBad()) return Bad(std::move(r).error());
  return Ok(RpcResultInstanceList{std::move(r).value()});
}

std::string RpcCallTraits<RpcCallNodeInfo>::data(const RpcCallNodeInfo& c) {
  return encodeJSON(
      JSValue::array({showJSON(c.rpcCallNodeInfoStorageUnits), showJSON(c.rpcCallNodeInfoHypervisors)}));
}

RpcOutcome<RpcResultNodeInfo> RpcCallTraits<RpcCallNodeInfo>::fill(const RpcCallNodeInfo&, const JSValue& payload) {
  auto r = decoded(readJSON<std::tuple<std::string, StorageInfos, HvInfos>>(payload));
  if (r.isBad()) return Bad(std::move(r).error());
  auto& [bootId, storage, hv] = r.value();
  return Ok(RpcResultNodeInfo{std::move(bootId), std::move(storage), std::move(hv)});
}

RpcOutcome<RpcResultVersion> RpcCallTraits<RpcCallVersion>::fill(const RpcCallVersion&, const JSValue& payload) {
  auto r = decoded(readJSONInt(payload));
  if (r.isBad()) return Bad(std::move(r).error());
  return Ok(RpcResultVersion{r.value()});
}

RpcOutcome<RpcResultStorageList> RpcCallTraits<RpcCallStorageList>::fill(const RpcCallStorageList& c,
                                                                        const JSValue& payload) {
  auto r = decoded(readJSON<std::vector<JSArray>>(payload));
  if (r.isBad()) return Bad(std::move(r).error());
  const StorageFields& fields = c.rpcCallStorageListFields;
  StorageRows rows;
  rows.reserve(r.value().size());
  for (const auto& values : r.value()) {
    StorageRow row;
    for (std::size_t i = 0; i < values.size() && i < fields.size(); ++i) row.emplace_back(fields[i], values[i]);
    rows.push_back(std::move(row));
  }
  return Ok(RpcResultStorageList{std::move(rows)});
}

RpcOutcome<RpcResultTestDelay> RpcCallTraits<RpcCallTestDelay>::fill(const RpcCallTestDelay&, const JSValue& payload) {
  return decoded(readJSON<RpcResultTestDelay>(payload));
}

RpcOutcome<RpcResultExportList> RpcCallTraits<RpcCallExportList>::fill(const RpcCallExportList&,
                                                                      const JSValue& payload) {
  auto r = decoded(readJSON<Texts>(payload));
  if (r.isBad()) return Bad(std::move(r).error());
  return Ok(RpcResultExportList{std::move(r).value()});
}

}  // namespace corvel

CORVEL_DECLARATIONS(RpcNodeInfo) {
  using namespace corvel;
  r.enumeration<InstanceState>();
  r.record<RpcCallInstanceInfo>();
  r.record<InstanceInfo>();
  r.record<RpcResultInstanceInfo>();
  r.record<RpcCallAllInstancesInfo>();
  r.record<RpcResultAllInstancesInfo>();
  r.record<InstanceConsoleInfoParams>();
  r.record<RpcCallInstanceConsoleInfo>();
  r.record<InstanceConsoleInfo>();
  r.record<RpcResultInstanceConsoleInfo>();
  r.record<RpcCallInstanceList>();
  r.record<RpcResultInstanceList>();
  r.record<RpcCallNodeInfo>();
  r.record<StorageInfo>();
  r.record<HvInfo>();
  r.record<RpcResultNodeInfo>();
  r.record<RpcCallVersion>();
  r.record<RpcResultVersion>();
  r.record<RpcCallStorageList>();
  r.record<RpcResultStorageList>();
  r.record<RpcCallTestDelay>();
  r.record<RpcCallExportList>();
  r.record<RpcResultExportList>();
}
