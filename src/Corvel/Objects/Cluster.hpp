// The cluster-wide settings record, held once in the configuration document.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Corvel/JSON.hpp"
#include "Corvel/JSON/StandardFields.hpp"
#include "Corvel/Objects/Common.hpp"
#include "Corvel/Objects/DataCollector.hpp"
#include "Corvel/Objects/Instance.hpp"
#include "Corvel/Objects/Network.hpp"
#include "Corvel/Objects/Nic.hpp"
#include "Corvel/Objects/Node.hpp"
#include "Corvel/Objects/Params.hpp"
#include "Corvel/THH/Record.hpp"
#include "Corvel/Types/Cluster.hpp"
#include "Corvel/Types/Nodes.hpp"
#include "Corvel/Types/Values.hpp"

namespace corvel {

using PortList = std::vector<int64_t>;
using UidRange = std::pair<int64_t, int64_t>;
using UidPool = std::vector<UidRange>;
using HypervisorList = std::vector<Hypervisor>;
using DiskTemplateList = std::vector<DiskTemplate>;
using HvParamsByHypervisor = GenericContainer<Hypervisor, JSONByKey>;
using OsHvParams = GenericContainer<ByteString, HvParamsByHypervisor>;
using BeParamsByGroup = GenericContainer<ByteString, FilledBeParams>;
using OsParamsByOs = GenericContainer<ByteString, TextByKey>;
using PrivateOsParamsByOs = GenericContainer<ByteString, Private<TextByKey>>;
using NicParamsByGroup = GenericContainer<ByteString, FilledNicParams>;
using DataCollectorsByName = GenericContainer<ByteString, DataCollectorConfig>;

// Private per-OS maps; a member that is no object is reported without showing its contents.
Field<PrivateOsParamsByOs> privateOsParamsField(std::string key);

// One F entry per field: the name, the JSON field descriptor in parentheses, and the C++ type; X
// is handed on untouched to each entry. The type is a bare macro argument, so it must hold no
// comma outside parentheses: GenericContainer<Hypervisor, JSONByKey> written there would split
// into two arguments, while the alias HvParamsByHypervisor passes as one. The string in the
// descriptor is the key in the stored document, so changing it stops existing documents from being
// read under that field. The descriptor's value type and the last argument must agree, with
// std::optional around the type where optionalField is used.
#define CORVEL_CLUSTER_FIELDS(F, X)                                                                          \
  F(X, Rsahostkeypub, (simpleField<std::string>("rsahostkeypub")), std::string)                              \
  F(X, Dsahostkeypub, (optionalField(simpleField<std::string>("dsahostkeypub"))), std::optional<std::string>) \
  F(X, HighestUsedPort, (simpleField<int64_t>("highest_used_port")), int64_t)                                \
  F(X, TcpudpPortPool, (simpleField<PortList>("tcpudp_port_pool")), PortList)                                  \
  F(X, MacPrefix, (simpleField<std::string>("mac_prefix")), std::string)                                     \
  F(X, VolumeGroupName, (optionalField(simpleField<std::string>("volume_group_name"))),                      \
    std::optional<std::string>)                                                                              \
  F(X, ReservedLvs, (simpleField<TextList>("reserved_lvs")), TextList)                                       \
  F(X, DrbdUsermodeHelper, (optionalField(simpleField<std::string>("drbd_usermode_helper"))),                \
    std::optional<std::string>)                                                                              \
  F(X, MasterNode, (simpleField<std::string>("master_node")), std::string)                                   \
  F(X, MasterIp, (simpleField<std::string>("master_ip")), std::string)                                       \
  F(X, MasterNetdev, (simpleField<std::string>("master_netdev")), std::string)                               \
  F(X, MasterNetmask, (simpleField<int64_t>("master_netmask")), int64_t)                                     \
  F(X, UseExternalMipScript, (simpleField<bool>("use_external_mip_script")), bool)                           \
  F(X, ClusterName, (simpleField<std::string>("cluster_name")), std::string)                                 \
  F(X, FileStorageDir, (simpleField<std::string>("file_storage_dir")), std::string)                          \
  F(X, SharedFileStorageDir, (simpleField<std::string>("shared_file_storage_dir")), std::string)             \
  F(X, GlusterStorageDir, (simpleField<std::string>("gluster_storage_dir")), std::string)                    \
  F(X, EnabledHypervisors, (simpleField<HypervisorList>("enabled_hypervisors")), HypervisorList)             \
  F(X, Hvparams, (simpleField<HvParamsByHypervisor>("hvparams")), HvParamsByHypervisor)                      \
  F(X, OsHvp, (simpleField<OsHvParams>("os_hvp")), OsHvParams)                                               \
  F(X, Beparams, (simpleField<BeParamsByGroup>("beparams")), BeParamsByGroup)                                \
  F(X, Osparams, (simpleField<OsParamsByOs>("osparams")), OsParamsByOs)                                      \
  F(X, OsparamsPrivateCluster, (privateOsParamsField("osparams_private_cluster")), PrivateOsParamsByOs)      \
  F(X, Nicparams, (simpleField<NicParamsByGroup>("nicparams")), NicParamsByGroup)                            \
  F(X, Ndparams, (simpleField<FilledNDParams>("ndparams")), FilledNDParams)                                  \
  F(X, Diskparams, (simpleField<DiskParamsByTemplate>("diskparams")), DiskParamsByTemplate)                  \
  F(X, CandidatePoolSize, (simpleField<int64_t>("candidate_pool_size")), int64_t)                            \
  F(X, ModifyEtcHosts, (simpleField<bool>("modify_etc_hosts")), bool)                                        \
  F(X, ModifySshSetup, (simpleField<bool>("modify_ssh_setup")), bool)                                        \
  F(X, MaintainNodeHealth, (simpleField<bool>("maintain_node_health")), bool)                                \
  F(X, UidPool, (simpleField<UidPool>("uid_pool")), UidPool)                                                 \
  F(X, DefaultIallocator, (simpleField<std::string>("default_iallocator")), std::string)                     \
  F(X, DefaultIallocatorParams, (simpleField<JSONByKey>("default_iallocator_params")), JSONByKey)            \
  F(X, HiddenOs, (simpleField<TextList>("hidden_os")), TextList)                                             \
  F(X, BlacklistedOs, (simpleField<TextList>("blacklisted_os")), TextList)                                   \
  F(X, PrimaryIpFamily, (simpleField<IpFamily>("primary_ip_family")), IpFamily)                              \
  F(X, PreallocWipeDisks, (simpleField<bool>("prealloc_wipe_disks")), bool)                                  \
  F(X, Ipolicy, (simpleField<FilledIPolicy>("ipolicy")), FilledIPolicy)                                      \
  F(X, HvStateStatic, (defaultField(JSONByKey{}, simpleField<JSONByKey>("hv_state_static"))), JSONByKey)     \
  F(X, DiskStateStatic, (defaultField(JSONByKey{}, simpleField<JSONByKey>("disk_state_static"))), JSONByKey) \
  F(X, EnabledDiskTemplates, (simpleField<DiskTemplateList>("enabled_disk_templates")), DiskTemplateList)    \
  F(X, CandidateCerts, (simpleField<TextByKey>("candidate_certs")), TextByKey)                               \
  F(X, MaxRunningJobs, (simpleField<int64_t>("max_running_jobs")), int64_t)                                  \
  F(X, MaxTrackedJobs, (simpleField<int64_t>("max_tracked_jobs")), int64_t)                                  \
  F(X, InstallImage, (simpleField<std::string>("install_image")), std::string)                               \
  F(X, InstanceCommunicationNetwork, (simpleField<std::string>("instance_communication_network")),           \
    std::string)                                                                                             \
  F(X, ZeroingImage, (simpleField<std::string>("zeroing_image")), std::string)                               \
  F(X, CompressionTools, (simpleField<TextList>("compression_tools")), TextList)                             \
  F(X, EnabledUserShutdown, (simpleField<bool>("enabled_user_shutdown")), bool)                              \
  F(X, DataCollectors, (simpleField<DataCollectorsByName>("data_collectors")), DataCollectorsByName)         \
  F(X, SshKeyType, (simpleField<SshKeyType>("ssh_key_type")), SshKeyType)                                    \
  F(X, SshKeyBits, (simpleField<int64_t>("ssh_key_bits")), int64_t)                                          \
  CORVEL_CALENDAR_TIMESTAMP_FIELDS(F, X)                                                                     \
  CORVEL_UUID_FIELDS(F, X)                                                                                   \
  CORVEL_SERIAL_FIELDS(F, X)                                                                                 \
  CORVEL_TAGS_FIELDS(F, X)
// Member names are the prefix given here joined to the entry's name: Ctime becomes clusterCtime
// and Tags becomes clusterTags, which the accessors below rely on. The prefix also keeps members
// apart from types of the same name, as with UidPool and SshKeyType. Cluster.cpp must hold the
// matching CORVEL_DEFINE_RECORD with the same type, prefix and field list. The configuration
// record has a Cluster as one of its fields, so this declaration has to be seen before that one.
CORVEL_DECLARE_RECORD(Cluster, cluster, CORVEL_CLUSTER_FIELDS)

// The custom values over the defaults, then the skipped keys removed.
template <class K, class V>
std::map<K, V> fillDict(const std::map<K, V>& defaults, const std::map<K, V>& custom, const std::vector<K>& skip) {
  // Starting from custom is what gives it precedence, because a map insert leaves existing keys
  // alone. With defaults {a: 1, b: 2}, custom {b: 3, c: 4} and skip [a], out goes from {b: 3, c:
  // 4} to {a: 1, b: 3, c: 4} and ends as {b: 3, c: 4}.
  std::map<K, V> out = custom;
  out.insert(defaults.begin(), defaults.end());  // keeps custom's value where both have the key
  // Must come after the merge: erased earlier, a skipped key would return from defaults. A skipped
  // key goes even when custom sets it, and one that is absent or listed twice does no harm.
  for (const K& k : skip) out.erase(k);
  return out;
}

// "first-last", or the single number when both ends agree; nothing is checked.
std::string formatUidRange(const UidRange& r);

// The reference points into c, so it must not be used after the record is gone; copy the set to
// keep it longer.
inline const TagSet& tagsOf(const Cluster& c) { return c.clusterTags; }
// The configuration record has an overload of the same name that reads its own configSerial, so
// the argument's type decides which of the two serials is meant.
inline int64_t serialOf(const Cluster& c) { return c.clusterSerial; }
// Returns a new string rather than a reference, because the record holds the UUID in another type
// and its text is made on each call.
inline std::string uuidOf(const Cluster& c) { return toStringRepr(c.clusterUuid); }
inline const ClockTime& cTimeOf(const Cluster& c) { return c.clusterCtime; }
// Gives the epoch when the stored record had no mtime or a null one, since the field's default
// fills it in; the result alone cannot tell that case from a real time at the epoch.
inline const ClockTime& mTimeOf(const Cluster& c) { return c.clusterMtime; }

}  // namespace corvel
