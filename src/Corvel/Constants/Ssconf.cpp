/*
 * Builds the two sets of valid simple-store keys on first use, the full set by calling the
 * accessor of the smaller one.
 */
#include "Corvel/Constants/Ssconf.hpp"

namespace corvel {

const TextSet& validSsHvparamsKeys() {
  static const TextSet keys = mkSet<std::string>({ssHvparamsXenChroot, ssHvparamsXenFake, ssHvparamsXenKvm, ssHvparamsXenLxc, ssHvparamsXenHvm, ssHvparamsXenPvm});
  return keys;
}

const TextSet& validSsKeys() {
  // Joining the sets means a hypervisor-parameter key added to validSsHvparamsKeys becomes valid
  // here too, without a second listing.
  static const TextSet keys = union_(
      mkSet<std::string>({ssClusterName, ssClusterTags, ssEnabledUserShutdown, ssFileStorageDir, ssGlusterStorageDir, ssHypervisorList, ssInstanceList, ssMaintainNodeHealth, ssMasterCandidates, ssMasterCandidatesCerts, ssMasterCandidatesIps, ssMasterIp, ssMasterNetdev, ssMasterNetmask, ssMasterNode, ssNetworks, ssNodeList, ssNodePrimaryIps, ssNodeSecondaryIps, ssNodeVmCapable, ssNodegroups, ssOfflineNodes, ssOnlineNodes, ssPrimaryIpFamily, ssReleaseVersion, ssSharedFileStorageDir, ssSshPorts, ssUidPool}),
      validSsHvparamsKeys());
  return keys;
}

}  // namespace corvel
