// Node information procedures: instance figures and consoles, instance lists, node storage and
// hypervisor figures, the daemon's version, storage listings, a test delay and export lists.
// Each call record carries what the node needs; each result record what the node answered.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Corvel/JSON.hpp"
#include "Corvel/Objects/Instance.hpp"
#include "Corvel/Objects/Node.hpp"
#include "Corvel/PyValue.hpp"
#include "Corvel/Rpc.hpp"
#include "Corvel/THH/Record.hpp"
#include "Corvel/Types/Cluster.hpp"
#include "Corvel/Types/Nodes.hpp"

namespace corvel {

// Whether an instance runs; in JSON its raw value, a number.
#define CORVEL_INSTANCE_STATE_CASES(X) X(InstanceStateRunning, 0) X(InstanceStateShutdown, 1)
CORVEL_DECLARE_ENUM_INT(InstanceState, instanceState, CORVEL_INSTANCE_STATE_CASES)
CORVEL_ENUM_JSON(InstanceState)

template <>
struct PyValue<InstanceState> {
  static std::string showValue(InstanceState s);
};

// Hypervisor parameters: raw values by parameter name.
using HvParams = Container<JSValue>;
using HvParamsList = std::vector<std::pair<Hypervisor, HvParams>>;

// ---- instance_info ----

#define CORVEL_RPC_CALL_INSTANCE_INFO_FIELDS(F, X)                     \
  F(X, Instance, (simpleField<std::string>("instance")), std::string) \
  F(X, Hname, (simpleField<Hypervisor>("hname")), Hypervisor)
CORVEL_DECLARE_RECORD(RpcCallInstanceInfo, rpcCallInstInfo, CORVEL_RPC_CALL_INSTANCE_INFO_FIELDS)

#define CORVEL_INSTANCE_INFO_FIELDS(F, X)                                \
  F(X, Memory, (simpleField<int64_t>("memory")), int64_t)              \
  F(X, State, (simpleField<InstanceState>("state")), InstanceState)   \
  F(X, Vcpus, (simpleField<int64_t>("vcpus")), int64_t)                \
  F(X, Time, (simpleField<int64_t>("time")), int64_t)
CORVEL_DECLARE_RECORD(InstanceInfo, instInfo, CORVEL_INSTANCE_INFO_FIELDS)

using OptionalInstanceInfo = std::optional<InstanceInfo>;
#define CORVEL_RPC_RESULT_INSTANCE_INFO_FIELDS(F, X) \
  F(X, InstInfo, (optionalField(simpleField<InstanceInfo>("inst_info"))), OptionalInstanceInfo)
CORVEL_DECLARE_RECORD(RpcResultInstanceInfo, rpcResInstInfo, CORVEL_RPC_RESULT_INSTANCE_INFO_FIELDS)

// ---- all_instances_info ----

#define CORVEL_RPC_CALL_ALL_INSTANCES_INFO_FIELDS(F, X) \
  F(X, Hypervisors, (simpleField<HvParamsList>("hypervisors")), HvParamsList)
CORVEL_DECLARE_RECORD(RpcCallAllInstancesInfo, rpcCallAllInstInfo, CORVEL_RPC_CALL_ALL_INSTANCES_INFO_FIELDS)

using InstanceInfoList = std::vector<std::pair<std::string, InstanceInfo>>;
#define CORVEL_RPC_RESULT_ALL_INSTANCES_INFO_FIELDS(F, X) \
  F(X, Instances, (simpleField<InstanceInfoList>("instances")), InstanceInfoList)
CORVEL_DECLARE_RECORD(RpcResultAllInstancesInfo, rpcResAllInstInfo, CORVEL_RPC_RESULT_ALL_INSTANCES_INFO_FIELDS)

// ---- instance_console_info ----

#define CORVEL_INSTANCE_CONSOLE_INFO_PARAMS_FIELDS(F, X)                     \
  F(X, Instance, (simpleField<Instance>("instance")), Instance)             \
  F(X, Node, (simpleField<Node>("node")), Node)                             \
  F(X, Group, (simpleField<NodeGroup>("group")), NodeGroup)                 \
  F(X, HvParams, (simpleField<HvParams>("hvParams")), HvParams)            \
  F(X, BeParams, (simpleField<FilledBeParams>("beParams")), FilledBeParams)
CORVEL_DECLARE_RECORD(InstanceConsoleInfoParams, instConsInfoParams, CORVEL_INSTANCE_CONSOLE_INFO_PARAMS_FIELDS)

using InstanceConsoleInfoParamsList = std::vector<std::pair<std::string, InstanceConsoleInfoParams>>;
#define CORVEL_RPC_CALL_INSTANCE_CONSOLE_INFO_FIELDS(F, X) \
  F(X, InstanceInfo, (simpleField<InstanceConsoleInfoParamsList>("instanceInfo")), InstanceConsoleInfoParamsList)
CORVEL_DECLARE_RECORD(RpcCallInstanceConsoleInfo, rpcCallInstConsInfo, CORVEL_RPC_CALL_INSTANCE_CONSOLE_INFO_FIELDS)

using OptionalText = std::optional<std::string>;
using OptionalInt = std::optional<int64_t>;
using OptionalTexts = std::optional<std::vector<std::string>>;
#define CORVEL_INSTANCE_CONSOLE_INFO_FIELDS(F, X)                                              \
  F(X, Instance, (simpleField<std::string>("instance")), std::string)                         \
  F(X, Kind, (simpleField<std::string>("kind")), std::string)                                 \
  F(X, Message, (optionalField(simpleField<std::string>("message"))), OptionalText)           \
  F(X, Host, (optionalField(simpleField<std::string>("host"))), OptionalText)                 \
  F(X, Port, (optionalField(simpleField<int64_t>("port"))), OptionalInt)                      \
  F(X, User, (optionalField(simpleField<std::string>("user"))), OptionalText)                 \
  F(X, Command, (optionalField(simpleField<std::vector<std::string>>("command"))), OptionalTexts) \
  F(X, Display, (optionalField(simpleField<std::string>("display"))), OptionalText)
CORVEL_DECLARE_RECORD(InstanceConsoleInfo, instConsInfo, CORVEL_INSTANCE_CONSOLE_INFO_FIELDS)

using InstanceConsoleInfoList = std::vector<std::pair<std::string, InstanceConsoleInfo>>;
#define CORVEL_RPC_RESULT_INSTANCE_CONSOLE_INFO_FIELDS(F, X) \
  F(X, InstancesInfo, (simpleField<InstanceConsoleInfoList>("instancesInfo")), InstanceConsoleInfoList)
CORVEL_DECLARE_RECORD(RpcResultInstanceConsoleInfo, rpcResInstConsInfo,
                      CORVEL_RPC_RESULT_INSTANCE_CONSOLE_INFO_FIELDS)

// ---- instance_list ----

using Hypervisors = std::vector<Hypervisor>;
using Texts = std::vector<std::string>;
#define CORVEL_RPC_CALL_INSTANCE_LIST_FIELDS(F, X) \
  F(X, Hypervisors, (simpleField<Hypervisors>("hypervisors")), Hypervisors)
CORVEL_DECLARE_RECORD(RpcCallInstanceList, rpcCallInstList, CORVEL_RPC_CALL_INSTANCE_LIST_FIELDS)

#define CORVEL_RPC_RESULT_INSTANCE_LIST_FIELDS(F, X) F(X, Instances, (simpleField<Texts>("instances")), Texts)
CORVEL_DECLARE_RECORD(RpcResultInstanceList, rpcResInstList, CORVEL_RPC_RESULT_INSTANCE_LIST_FIELDS)

// ---- node_info ----

using StorageUnits = std::vector<StorageUnit>;
#define CORVEL_RPC_CALL_NODE_INFO_FIELDS(F, X)                                 \
  F(X, StorageUnits, (simpleField<StorageUnits>("storage_units")), StorageUnits) \
  F(X, Hypervisors, (simpleField<HvParamsList>("hypervisors")), HvParamsList)
CORVEL_DECLARE_RECORD(RpcCallNodeInfo, rpcCallNodeInfo, CORVEL_RPC_CALL_NODE_INFO_FIELDS)

#define CORVEL_STORAGE_INFO_FIELDS(F, X)                                              \
  F(X, Name, (simpleField<std::string>("name")), std::string)                        \
  F(X, Type, (simpleField<std::string>("type")), std::string)                        \
  F(X, StorageFree, (optionalField(simpleField<int64_t>("storage_free"))), OptionalInt) \
  F(X, StorageSize, (optionalField(simpleField<int64_t>("storage_size"))), OptionalInt)
CORVEL_DECLARE_RECORD(StorageInfo, storageInfo, CORVEL_STORAGE_INFO_FIELDS)

using OptionalInts = std::optional<std::vector<int64_t>>;
#define CORVEL_HV_INFO_FIELDS(F, X)                                                         \
  F(X, HvVersion, (optionalField(simpleField<std::vector<int64_t>>("hv_version"))), OptionalInts) \
  F(X, MemoryTotal, (simpleField<int64_t>("memory_total")), int64_t)                       \
  F(X, MemoryFree, (simpleField<int64_t>("memory_free")), int64_t)                         \
  F(X, MemoryDom0, (simpleField<int64_t>("memory_dom0")), int64_t)                         \
  F(X, MemoryHv, (optionalField(simpleField<int64_t>("memory_hv"))), OptionalInt)          \
  F(X, CpuTotal, (simpleField<int64_t>("cpu_total")), int64_t)                             \
  F(X, CpuNodes, (simpleField<int64_t>("cpu_nodes")), int64_t)                             \
  F(X, CpuSockets, (simpleField<int64_t>("cpu_sockets")), int64_t)                         \
  F(X, CpuDom0, (simpleField<int64_t>("cpu_dom0")), int64_t)
CORVEL_DECLARE_RECORD(HvInfo, hvInfo, CORVEL_HV_INFO_FIELDS)

using StorageInfos = std::vector<StorageInfo>;
using HvInfos = std::vector<HvInfo>;
#define CORVEL_RPC_RESULT_NODE_INFO_FIELDS(F, X)                          \
  F(X, BootId, (simpleField<std::string>("boot_id")), std::string)       \
  F(X, StorageInfo, (simpleField<StorageInfos>("storage_info")), StorageInfos) \
  F(X, HvInfo, (simpleField<HvInfos>("hv_info")), HvInfos)
CORVEL_DECLARE_RECORD(RpcResultNodeInfo, rpcResNodeInfo, CORVEL_RPC_RESULT_NODE_INFO_FIELDS)

// ---- version ----

#define CORVEL_RPC_NODE_INFO_NO_FIELDS(F, X)
CORVEL_DECLARE_RECORD(RpcCallVersion, rpcCallVersion, CORVEL_RPC_NODE_INFO_NO_FIELDS)

#define CORVEL_RPC_RESULT_VERSION_FIELDS(F, X) F(X, Version, (simpleField<int64_t>("version")), int64_t)
CORVEL_DECLARE_RECORD(RpcResultVersion, rpcResultVersion, CORVEL_RPC_RESULT_VERSION_FIELDS)

// ---- storage_list ----

using StorageFields = std::vector<StorageField>;
#define CORVEL_RPC_CALL_STORAGE_LIST_FIELDS(F, X)                       \
  F(X, SuName, (simpleField<StorageType>("su_name")), StorageType)    \
  F(X, SuArgs, (simpleField<Texts>("su_args")), Texts)                \
  F(X, Name, (simpleField<std::string>("name")), std::string)         \
  F(X, Fields, (simpleField<StorageFields>("fields")), StorageFields)
CORVEL_DECLARE_RECORD(RpcCallStorageList, rpcCallStorageList, CORVEL_RPC_CALL_STORAGE_LIST_FIELDS)

// One storage unit's values, each with the field it answers.
using StorageRow = std::vector<std::pair<StorageField, JSValue>>;
using StorageRows = std::vector<StorageRow>;
#define CORVEL_RPC_RESULT_STORAGE_LIST_FIELDS(F, X) \
  F(X, Storage, (simpleField<StorageRows>("storage")), StorageRows)
CORVEL_DECLARE_RECORD(RpcResultStorageList, rpcResStorageList, CORVEL_RPC_RESULT_STORAGE_LIST_FIELDS)

// ---- test_delay ----

#define CORVEL_RPC_CALL_TEST_DELAY_FIELDS(F, X) F(X, Duration, (simpleField<double>("duration")), double)
CORVEL_DECLARE_RECORD(RpcCallTestDelay, rpcCallTestDelay, CORVEL_RPC_CALL_TEST_DELAY_FIELDS)

// Only says that the node answered; JSON null.
struct RpcResultTestDelay {};

template <>
struct JSONTraits<RpcResultTestDelay> {
  static JSValue show(const RpcResultTestDelay&) { return JSValue::null(); }
  static Result<RpcResultTestDelay> read(const JSValue& v);
};

// Seconds to wait for a node asked to wait `duration` seconds: five more, rounded up, kept within
// [1, 2^31 - 1] (NaN gives the upper bound), since libcurl reads 0 as no time-out at all.
int64_t testDelayTimeout(double duration);

// ---- export_list ----

CORVEL_DECLARE_RECORD(RpcCallExportList, rpcCallExportList, CORVEL_RPC_NODE_INFO_NO_FIELDS)

#define CORVEL_RPC_RESULT_EXPORT_LIST_FIELDS(F, X) F(X, Exports, (simpleField<Texts>("exports")), Texts)
CORVEL_DECLARE_RECORD(RpcResultExportList, rpcResExportList, CORVEL_RPC_RESULT_EXPORT_LIST_FIELDS)

// ---- the procedures ----

// "Expected JSObject, got " and the payload's readable text.
std::string expectedObjectText(const JSValue& payload);

template <>
struct RpcCallTraits<RpcCallInstanceInfo> {
  using Result = RpcResultInstanceInfo;
  static std::string name(const RpcCallInstanceInfo&) { return "instance_info"; }
  static int64_t timeout(const RpcCallInstanceInfo&) { return rpcTimeoutToRaw(RpcTimeout::Urgent); }
  static bool acceptOffline(const RpcCallInstanceInfo&) { return false; }
  // The bare figures, or an empty object for none.
  static RpcOutcome<Result> fill(const RpcCallInstanceInfo&, const JSValue& payload);
};

template <>
struct RpcCallTraits<RpcCallAllInstancesInfo> {
  using Result = RpcResultAllInstancesInfo;
  static std::string name(const RpcCallAllInstancesInfo&) { return "all_instances_info"; }
  static int64_t timeout(const RpcCallAllInstancesInfo&) { return rpcTimeoutToRaw(RpcTimeout::Urgent); }
  static bool acceptOffline(const RpcCallAllInstancesInfo&) { return false; }
  // [names in call order, parameters by hypervisor in declaration order, the last pair winning]
  static std::string data(const RpcCallAllInstancesInfo& c);
  // An object of figures by instance name; the last failing member is reported.
  static RpcOutcome<Result> fill(const RpcCallAllInstancesInfo&, const JSValue& payload);
};

template <>
struct RpcCallTraits<RpcCallInstanceConsoleInfo> {
  using Result = RpcResultInstanceConsoleInfo;
  static std::string name(const RpcCallInstanceConsoleInfo&) { return "instance_console_info"; }
  static int64_t timeout(const RpcCallInstanceConsoleInfo&) { return rpcTimeoutToRaw(RpcTimeout::Urgent); }
  static bool acceptOffline(const RpcCallInstanceConsoleInfo&) { return false; }
  // An object of parameters by instance name, names in code-point order, the last pair winning.
  static std::string data(const RpcCallInstanceConsoleInfo& c);
  // An object of consoles by instance name; the last failing member is reported.
  static RpcOutcome<Result> fill(const RpcCallInstanceConsoleInfo&, const JSValue& payload);
};

template <>
struct RpcCallTraits<RpcCallInstanceList> {
  using Result = RpcResultInstanceList;
  static std::string name(const RpcCallInstanceList&) { return "instance_list"; }
  static int64_t timeout(const RpcCallInstanceList&) { return rpcTimeoutToRaw(RpcTimeout::Urgent); }
  static bool acceptOffline(const RpcCallInstanceList&) { return false; }
  static RpcOutcome<Result> fill(const RpcCallInstanceList&, const JSValue& payload);
};

template <>
struct RpcCallTraits<RpcCallNodeInfo> {
  using Result = RpcResultNodeInfo;
  static std::string name(const RpcCallNodeInfo&) { return "node_info"; }
  static int64_t timeout(const RpcCallNodeInfo&) { return rpcTimeoutToRaw(RpcTimeout::Urgent); }
  static bool acceptOffline(const RpcCallNodeInfo&) { return false; }
  // [storage units, [hypervisor, parameters] pairs], both in call order.
  static std::string data(const RpcCallNodeInfo& c);
  // [boot id, storage figures, hypervisor figures]
  static RpcOutcome<Result> fill(const RpcCallNodeInfo&, const JSValue& payload);
};

template <>
struct RpcCallTraits<RpcCallVersion> {
  using Result = RpcResultVersion;
  static std::string name(const RpcCallVersion&) { return "version"; }
  static int64_t timeout(const RpcCallVersion&) { return rpcTimeoutToRaw(RpcTimeout::Urgent); }
  static bool acceptOffline(const RpcCallVersion&) { return true; }
  static std::string data(const RpcCallVersion&) { return "{}"; }
  // A bare number.
  static RpcOutcome<Result> fill(const RpcCallVersion&, const JSValue& payload);
};

template <>
struct RpcCallTraits<RpcCallStorageList> {
  using Result = RpcResultStorageList;
  static std::string name(const RpcCallStorageList&) { return "storage_list"; }
  static int64_t timeout(const RpcCallStorageList&) { return rpcTimeoutToRaw(RpcTimeout::Normal); }
  static bool acceptOffline(const RpcCallStorageList&) { return false; }
  // Rows of values, paired with the call's fields up to the shorter of the two.
  static RpcOutcome<Result> fill(const RpcCallStorageList& c, const JSValue& payload);
};

template <>
struct RpcCallTraits<RpcCallTestDelay> {
  using Result = RpcResultTestDelay;
  static std::string name(const RpcCallTestDelay&) { return "test_delay"; }
  static int64_t timeout(const RpcCallTestDelay& c) { return testDelayTimeout(c.rpcCallTestDelayDuration); }
  static bool acceptOffline(const RpcCallTestDelay&) { return false; }
  static RpcOutcome<Result> fill(const RpcCallTestDelay&, const JSValue& payload);
};

template <>
struct RpcCallTraits<RpcCallExportList> {
  using Result = RpcResultExportList;
  static std::string name(const RpcCallExportList&) { return "export_list"; }
  static int64_t timeout(const RpcCallExportList&) { return rpcTimeoutToRaw(RpcTimeout::Fast); }
  static bool acceptOffline(const RpcCallExportList&) { return false; }
  static std::string data(const RpcCallExportList&) { return "{}"; }
  static RpcOutcome<Result> fill(const RpcCallExportList&, const JSValue& payload);
};

}  // namespace corvel
