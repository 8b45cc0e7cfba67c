// The simple-store keys: one plain-text file per key, named "ssconf_" followed by the key text.
// The cases are in ascending order of their key texts, so SSKey values sort as their keys do.
#pragma once

#include <string>
#include <string_view>

#include "Corvel/THH/Enum.hpp"

namespace corvel {

// The start of every simple-store file name.
inline const std::string sSFilePrefix = "ssconf_";

#define CORVEL_SSKEY_CASES(X)                                                                         \
  X(SSClusterName, "cluster_name") X(SSClusterTags, "cluster_tags")                                   \
  X(SSEnabledUserShutdown, "enabled_user_shutdown") X(SSFileStorageDir, "file_storage_dir")           \
  X(SSGlusterStorageDir, "gluster_storage_dir") X(SSHvparamsChroot, "hvparams_chroot")                \
  X(SSHvparamsFake, "hvparams_fake") X(SSHvparamsKvm, "hvparams_kvm") X(SSHvparamsLxc, "hvparams_lxc") \
  X(SSHvparamsXenHvm, "hvparams_xen-hvm") X(SSHvparamsXenPvm, "hvparams_xen-pvm")                     \
  X(SSHypervisorList, "hypervisor_list") X(SSInstanceList, "instance_list")                           \
  X(SSMaintainNodeHealth, "maintain_node_health") X(SSMasterCandidates, "master_candidates")          \
  X(SSMasterCandidatesCerts, "master_candidates_certs")                                               \
  X(SSMasterCandidatesIps, "master_candidates_ips") X(SSMasterIp, "master_ip")                        \
  X(SSMasterNetdev, "master_netdev") X(SSMasterNetmask, "master_netmask")                             \
  X(SSMasterNode, "master_node") X(SSNetworks, "networks") X(SSNodeList, "node_list")                 \
  X(SSNodePrimaryIps, "node_primary_ips") X(SSNodeSecondaryIps, "node_secondary_ips")                 \
  X(SSNodeVmCapable, "node_vm_capable") X(SSNodegroups, "nodegroups")                                 \
  X(SSOfflineNodes, "offline_nodes") X(SSOnlineNodes, "online_nodes")                                 \
  X(SSPrimaryIpFamily, "primary_ip_family") X(SSReleaseVersion, "release_version")                    \
  X(SSSharedFileStorageDir, "shared_file_storage_dir") X(SSSshPorts, "ssh_ports")                     \
  X(SSUidPool, "uid_pool")
CORVEL_DECLARE_ENUM_TEXT(SSKey, sSKey, CORVEL_SSKEY_CASES)

// The case name a key text stands for: "SS" and the key's words, each with its first character
// upper-cased ("hvparams_xen-pvm" gives "SSHvparamsXenPvm"). Total; used to check the table.
std::string ssconfConstructorName(std::string_view key);

// The path of a key's file in a directory: dir, a "/" unless dir is empty or ends with one,
// "ssconf_" and the key text.
std::string keyToFilename(std::string_view dir, SSKey key);

}  // namespace corvel
