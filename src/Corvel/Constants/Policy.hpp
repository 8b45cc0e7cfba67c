// Parameter-set and instance-policy constants: backend, node, NIC, instance-NIC and disk-state
// parameters with their types, titles and defaults, the instance specifications and the default
// instance policy, and a few related words and limits.
#pragma once

#include "Corvel/Constants/Support.hpp"
#include "Corvel/Types/InstanceSpec.hpp"
#include "Corvel/Constants/Typed.hpp"

namespace corvel {

// Backend parameters.
inline const std::string beAlwaysFailover = "always_failover";
inline const std::string beAutoBalance = "auto_balance";
inline const std::string beMaxmem = "maxmem";
inline const std::string beMemory = "memory";
inline const std::string beMinmem = "minmem";
inline const std::string beSpindleUse = "spindle_use";
inline const std::string beVcpus = "vcpus";
const TextSet& besParameters();
const VTypeMap& besParameterTypes();
// The type map that also accepts the single "memory" parameter of older configurations.
const VTypeMap& besParameterCompat();
const TypedDefaults& becDefaults();
const TextMap& besParameterTitles();

// Node parameters.
inline const std::string ndCpuSpeed = "cpu_speed";
inline const std::string ndExclusiveStorage = "exclusive_storage";
inline const std::string ndOobProgram = "oob_program";
inline const std::string ndOvs = "ovs";
inline const std::string ndOvsLink = "ovs_link";
inline const std::string ndOvsName = "ovs_name";
inline const std::string ndSpindleCount = "spindle_count";
inline const std::string ndSshPort = "ssh_port";
const VTypeMap& ndsParameterTypes();
const TextSet& ndsParameters();
const TypedDefaults& ndcDefaults();
const TextMap& ndsParameterTitles();
const TextSet& ndcGlobals();

// NIC parameters of the cluster.
inline const std::string nicLink = "link";
inline const std::string nicMode = "mode";
inline const std::string nicVlan = "vlan";
const VTypeMap& nicsParameterTypes();
const TextSet& nicsParameters();
const TypedDefaults& niccDefaults();
inline const std::string nicModeBridged{enumRawText(NICMode::NMBridged)};
inline const std::string nicModeRouted{enumRawText(NICMode::NMRouted)};
inline const std::string nicModeOvs{enumRawText(NICMode::NMOvs)};
inline const std::string nicIpPool{enumRawText(NICMode::NMPool)};
const TextSet& nicValidModes();

// Parameters of one instance NIC.
inline const std::string inicBridge = "bridge";
inline const std::string inicIp = "ip";
inline const std::string inicLink = nicLink;
inline const std::string inicMac = "mac";
inline const std::string inicMode = nicMode;
inline const std::string inicName = "name";
inline const std::string inicNetwork = "network";
inline const std::string inicVlan = nicVlan;
const VTypeMap& inicParamsTypes();
const TextSet& inicParams();

// NIC and disk defaults and limits.
inline const std::string& defaultBridge = autoconf::defaultBridge;
inline const std::string defaultOvs = "switch1";
inline const std::string defaultMacPrefix = "aa:00:00";
inline constexpr int maxNics = mirdex::maxNics;
inline constexpr int maxDisks = mirdex::maxDisks;

// Disk-state parameters.
inline const std::string dsDiskOverhead = "disk_overhead";
inline const std::string dsDiskReserved = "disk_reserved";
inline const std::string dsDiskTotal = "disk_total";
const VTypeMap& dssParameterTypes();
const IntMap& dsDefaults();
const TextSet& dssParameters();

// Instance specifications (the keys themselves are the base constants ispecMemSize and kin).
const TextSet& ispecsParameters();
const VTypeMap& ispecsParameterTypes();
inline const std::string ispecsMin = "min";
inline const std::string ispecsMax = "max";
const TextSet& ispecsMinmaxKeys();
const std::map<std::string, Int64Map>& ispecsMinmaxDefaults();

// Instance policy.
const TextSet& ipolicyParameters();
const TextSet& ipolicyAllKeys();
const TypedDefaults& ipolicyDefaults();

// Disk and NIC modification words.
inline const std::string ddmAdd{enumRawText(DdmFull::DdmFullAdd)};
inline const std::string ddmAttach{enumRawText(DdmFull::DdmFullAttach)};
inline const std::string ddmModify{enumRawText(DdmFull::DdmFullModify)};
inline const std::string ddmRemove{enumRawText(DdmFull::DdmFullRemove)};
inline const std::string ddmDetach{enumRawText(DdmFull::DdmFullDetach)};
const TextSet& ddmsValues();
const TextSet& ddmsValuesWithModify();

// Every value type a type map may require; the cases themselves, in declaration order.
const FrozenSet<VType>& enforceableTypes();

// An instance specification as the map from specification key to value.
Int64Map ispecMap(const mirdex::ISpec& s);

// Keys of the data for setting up a node daemon.
inline const std::string ndsAction = "action";
inline const std::string ndsClusterName = "cluster_name";
inline const std::string ndsHmac = "hmac_key";
inline const std::string ndsNodeDaemonCertificate = "node_daemon_certificate";
inline const std::string ndsNodeName = "node_name";
inline const std::string ndsSsconf = "ssconf";
inline const std::string ndsStartNodeDaemon = "start_node_daemon";

// Instance communication network.
inline const std::string instanceCommunicationDoc =
    "Enable or disable the communication mechanism for an instance";
inline const std::string instanceCommunicationMacPrefix = "52:54:00";
inline const std::string instanceCommunicationNetwork4 = "169.254.0.0/16";
inline const std::string instanceCommunicationNetwork6 = "fe80::/10";
inline const std::string instanceCommunicationNetworkLink = "communication_rt";
inline const std::string instanceCommunicationNetworkMode = nicModeRouted;
inline const std::string instanceCommunicationNicPrefix = "corvel:communication:";

// Bounds on the size of an IPv4 network.
inline constexpr int ipv4NetworkMinSize = 30;
inline constexpr int ipv4NetworkMaxSize = 30;

}  // namespace corvel
