// The simple-store constants: the key texts (the raw forms of SSKey, with Xen in the names of the
// four hypervisors that are not Xen, as the cluster manager spells them), the file-name prefix, the
// files' mode and the sets of valid keys.
#pragma once

#include <string>

#include "Corvel/Constants/Support.hpp"
#include "Corvel/SsconfKeys.hpp"

namespace corvel {

// The key texts come from sSKeyToRaw, so the spelling is kept in one place and a change there
// reaches each constant of this block. They are strings built at run time, not compile-time
// constants.
inline const std::string ssClusterName = sSKeyToRaw(SSKey::SSClusterName);
inline const std::string ssClusterTags = sSKeyToRaw(SSKey::SSClusterTags);
inline const std::string ssEnabledUserShutdown = sSKeyToRaw(SSKey::SSEnabledUserShutdown);
inline const std::string ssFileStorageDir = sSKeyToRaw(SSKey::SSFileStorageDir);
inline const std::string ssGlusterStorageDir = sSKeyToRaw(SSKey::SSGlusterStorageDir);
inline const std::string ssHvparamsXenChroot = sSKeyToRaw(SSKey::SSHvparamsChroot);
inline const std::string ssHvparamsXenFake = sSKeyToRaw(SSKey::SSHvparamsFake);
inline const std::string ssHvparamsXenKvm = sSKeyToRaw(SSKey::SSHvparamsKvm);
inline const std::string ssHvparamsXenLxc = sSKeyToRaw(SSKey::SSHvparamsLxc);
inline const std::string ssHvparamsXenHvm = sSKeyToRaw(SSKey::SSHvparamsXenHvm);
inline const std::string ssHvparamsXenPvm = sSKeyToRaw(SSKey::SSHvparamsXenPvm);
inline const std::string ssHypervisorList = sSKeyToRaw(SSKey::SSHypervisorList);
inline const std::string ssInstanceList = sSKeyToRaw(SSKey::SSInstanceList);
inline const std::string ssMaintainNodeHealth = sSKeyToRaw(SSKey::SSMaintainNodeHealth);
inline const std::string ssMasterCandidates = sSKeyToRaw(SSKey::SSMasterCandidates);
inline const std::string ssMasterCandidatesCerts = sSKeyToRaw(SSKey::SSMasterCandidatesCerts);
inline const std::string ssMasterCandidatesIps = sSKeyToRaw(SSKey::SSMasterCandidatesIps);
inline const std::string ssMasterIp = sSKeyToRaw(SSKey::SSMasterIp);
inline const std::string ssMasterNetdev = sSKeyToRaw(SSKey::SSMasterNetdev);
inline const std::string ssMasterNetmask = sSKeyToRaw(SSKey::SSMasterNetmask);
inline const std::string ssMasterNode = sSKeyToRaw(SSKey::SSMasterNode);
inline const std::string ssNetworks = sSKeyToRaw(SSKey::SSNetworks);
inline const std::string ssNodeList = sSKeyToRaw(SSKey::SSNodeList);
inline const std::string ssNodePrimaryIps = sSKeyToRaw(SSKey::SSNodePrimaryIps);
inline const std::string ssNodeSecondaryIps = sSKeyToRaw(SSKey::SSNodeSecondaryIps);
inline const std::string ssNodeVmCapable = sSKeyToRaw(SSKey::SSNodeVmCapable);
inline const std::string ssNodegroups = sSKeyToRaw(SSKey::SSNodegroups);
inline const std::string ssOfflineNodes = sSKeyToRaw(SSKey::SSOfflineNodes);
inline const std::string ssOnlineNodes = sSKeyToRaw(SSKey::SSOnlineNodes);
inline const std::string ssPrimaryIpFamily = sSKeyToRaw(SSKey::SSPrimaryIpFamily);
inline const std::string ssReleaseVersion = sSKeyToRaw(SSKey::SSReleaseVersion);
inline const std::string ssSharedFileStorageDir = sSKeyToRaw(SSKey::SSSharedFileStorageDir);
inline const std::string ssSshPorts = sSKeyToRaw(SSKey::SSSshPorts);
inline const std::string ssUidPool = sSKeyToRaw(SSKey::SSUidPool);

inline const std::string ssconfFileprefix = sSFilePrefix;
// A literal of its own, not taken from SSKey: if the raw texts of the hypervisor-parameter keys
// change, this prefix does not follow.
inline const std::string ssHvparamsPref = "hvparams_";
// The leading zero makes this octal: read permission for owner, group and others, and write
// permission for nobody. Decimal 444 would be octal 0674, a different mode. On POSIX systems an
// owner without root rights cannot open such a file for writing, but can still replace it by
// renaming a new file over it, given write access to the directory.
inline constexpr int ssFilePerms = 0444;

// The six hypervisor-parameter keys; every key (the other 28 and those six).
const TextSet& validSsHvparamsKeys();
// A new key takes three edits: the SSKey case, a constant above and an entry in one of the sets in
// Ssconf.cpp. The sets are not derived from the enumeration, so a forgotten entry still compiles
// and the key is then missing from the valid ones.
const TextSet& validSsKeys();

}  // namespace corvel
