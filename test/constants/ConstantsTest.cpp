#include "Corvel/Constants.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "../support/TextSets.hpp"

namespace corvel {
namespace {

using mirdex_test::joinedSet;

// Counts the tables state; a transcription slip shows up here without restating the tables.
TEST(Constants, CountsMatchTheTables) {
  struct Case {
    const char* what;
    std::size_t actual;
    std::size_t expected;
  };
  const Case cases[] = {
      {"hvsParameters", hvsParameters().size(), 85},
      {"hvsParameterTypes", hvsParameterTypes().size(), 85},
      {"hvsParameterTitles", hvsParameterTitles().size(), 11},
      {"diskDtTypes", diskDtTypes().size(), 21},
      {"diskLdTypes", diskLdTypes().size(), 16},
      {"drbdValidBarrierOpt", drbdValidBarrierOpt().size(), 8},
      {"dtsMirrored", dtsMirrored().size(), 7},
      {"confdReqs", confdReqs().size(), 11},
      {"idiskParams", idiskParams().size(), 10},
      {"dataCollectorNames", dataCollectorNames().size(), 6},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.what;
}

TEST(Constants, HypervisorParameterTypes) {
  std::map<VType, int> typeCounts;
  for (const auto& kv : hvsParameterTypes()) ++typeCounts[kv.second];
  EXPECT_EQ(typeCounts, (std::map<VType, int>{{VType::VTypeString, 54},
                                             {VType::VTypeMaybeString, 1},
                                             {VType::VTypeBool, 16},
                                             {VType::VTypeInt, 14}}));
}

TEST(Constants, SetsListInTheirOwnOrder) {
  EXPECT_EQ(joinedSet(htKvmValidDiskTypes()),
            "ide,mtd,paravirtual,pflash,scsi,scsi-block,scsi-cd,scsi-generic,scsi-hd,sd");
  EXPECT_EQ(joinedSet(dtsLvm()), "drbd,plain");
  EXPECT_EQ(joinedSet(esScripts()),
            "attach,close,create,detach,grow,open,remove,setinfo,snapshot,verify");
  EXPECT_EQ(toList(enforceableTypes()), enumAll<VType>());
  EXPECT_EQ(toList(confdReqs()), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11}));
}

TEST(Constants, ValuesTiedToTheirSources) {
  EXPECT_EQ(mapDiskTemplateStorageType().at("drbd"), "lvm-vg");
  EXPECT_EQ(mapDiskTemplateStorageType().at("rbd"), "rados");
  EXPECT_EQ(ldsNames().at(2), "syncing");
  EXPECT_EQ(maxDisks, 16);
  EXPECT_EQ(maxNics, 8);
  EXPECT_EQ(confdMagicFourccBytes.bytes, std::string("plj0", 4));
  EXPECT_EQ(autoRepairFixStorage, "fix-storage");
  EXPECT_EQ(confdReqNodeInstances, 8);
}

}  // namespace
}  // namespace corvel

namespace corvel {
// The simple-store constants against the key table: 34 keys in table order, six of them the
// hypervisor-parameter keys.
TEST(Constants, SimpleStore) {
  const std::vector<std::pair<const std::string*, const char*>> keys = {
      {&ssClusterName, "cluster_name"},
      {&ssClusterTags, "cluster_tags"},
      {&ssEnabledUserShutdown, "enabled_user_shutdown"},
      {&ssFileStorageDir, "file_storage_dir"},
      {&ssGlusterStorageDir, "gluster_storage_dir"},
      {&ssHvparamsXenChroot, "hvparams_chroot"},
      {&ssHvparamsXenFake, "hvparams_fake"},
      {&ssHvparamsXenKvm, "hvparams_kvm"},
      {&ssHvparamsXenLxc, "hvparams_lxc"},
      {&ssHvparamsXenHvm, "hvparams_xen-hvm"},
      {&ssHvparamsXenPvm, "hvparams_xen-pvm"},
      {&ssHypervisorList, "hypervisor_list"},
      {&ssInstanceList, "instance_list"},
      {&ssMaintainNodeHealth, "maintain_node_health"},
      {&ssMasterCandidates, "master_candidates"},
      {&ssMasterCandidatesCerts, "master_candidates_certs"},
      {&ssMasterCandidatesIps, "master_candidates_ips"},
      {&ssMasterIp, "master_ip"},
      {&ssMasterNetdev, "master_netdev"},
      {&ssMasterNetmask, "master_netmask"},
      {&ssMasterNode, "master_node"},
      {&ssNetworks, "networks"},
      {&ssNodeList, "node_list"},
      {&ssNodePrimaryIps, "node_primary_ips"},
      {&ssNodeSecondaryIps, "node_secondary_ips"},
      {&ssNodeVmCapable, "node_vm_capable"},
      {&ssNodegroups, "nodegroups"},
      {&ssOfflineNodes, "offline_nodes"},
      {&ssOnlineNodes, "online_nodes"},
      {&ssPrimaryIpFamily, "primary_ip_family"},
      {&ssReleaseVersion, "release_version"},
      {&ssSharedFileStorageDir, "shared_file_storage_dir"},
      {&ssSshPorts, "ssh_ports"},
      {&ssUidPool, "uid_pool"},
  };
  std::vector<std::string> texts;
  for (const auto& [constant, text] : keys) {
    EXPECT_EQ(*constant, text);
    texts.push_back(text);
  }
  EXPECT_EQ(toList(validSsKeys()), texts);
  EXPECT_EQ(toList(validSsHvparamsKeys()),
            (std::vector<std::string>{"hvparams_chroot", "hvparams_fake", "hvparams_kvm", "hvparams_lxc",
                                      "hvparams_xen-hvm", "hvparams_xen-pvm"}));
  EXPECT_EQ(ssconfFileprefix, "ssconf_");
  EXPECT_EQ(ssHvparamsPref, "hvparams_");
  EXPECT_EQ(ssFilePerms, 292);
  for (const std::string& k : toList(validSsHvparamsKeys())) EXPECT_EQ(k.rfind(ssHvparamsPref, 0), 0u);
}

}  // namespace corvel
