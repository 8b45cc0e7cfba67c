/*
 * Pins the ssconf keys three ways: their raw texts, the file names built from them, and the enum
 * case names derived from them. The key table is written in enum declaration order, so one index
 * pairs each text with its case. A new, renamed or moved key therefore needs the same change in
 * the table.
 */
#include "Corvel/SsconfKeys.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "Corvel/Show.hpp"

namespace corvel {
namespace {

TEST(SsconfKeysTest, KeyTable) {
  const char* keys[] = {
      "cluster_name",        "cluster_tags",          "enabled_user_shutdown",   "file_storage_dir",
      "gluster_storage_dir", "hvparams_chroot",       "hvparams_fake",           "hvparams_kvm",
      "hvparams_lxc",        "hvparams_xen-hvm",      "hvparams_xen-pvm",        "hypervisor_list",
      "instance_list",       "maintain_node_health",  "master_candidates",       "master_candidates_certs",
      "master_candidates_ips", "master_ip",           "master_netdev",           "master_netmask",
      "master_node",         "networks",              "node_list",               "node_primary_ips",
      "node_secondary_ips",  "node_vm_capable",       "nodegroups",              "offline_nodes",
      "online_nodes",        "primary_ip_family",     "release_version",         "shared_file_storage_dir",
      "ssh_ports",           "uid_pool"};
  auto all = enumAll<SSKey>();
  // Must be fatal: the loop below indexes keys by the size of all.
  ASSERT_EQ(all.size(), std::size(keys));
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(sSKeyToRaw(all[i]), keys[i]);
    EXPECT_EQ(sSKeyFromRaw(keys[i]).value(), all[i]);
    // Every case name follows from its key by the word rule.
    EXPECT_EQ(ssconfConstructorName(keys[i]), show(all[i]));
  }
  // Declaration order is the ascending order of the key texts.
  EXPECT_TRUE(std::is_sorted(std::begin(keys), std::end(keys),
                             [](const char* a, const char* b) { return std::string_view(a) < b; }));
  EXPECT_EQ(show(SSKey::SSHvparamsXenPvm), "SSHvparamsXenPvm");
  // "_" sorts before "g" in ASCII, so node_vm_capable precedes nodegroups.
  EXPECT_LT(SSKey::SSNodeVmCapable, SSKey::SSNodegroups);
  // Raw texts must match exactly; the hyphen in hvparams_xen-pvm is no substitute for an
  // underscore, though both would give the same case name.
  EXPECT_EQ(sSKeyFromRaw("hvparams_xen_pvm").error(), "Invalid string value for type SSKey: \"hvparams_xen_pvm\"");
}

TEST(SsconfKeysTest, FileNames) {
  // A slash is added only when the directory lacks one, and an empty directory yields a bare
  // relative name.
  EXPECT_EQ(keyToFilename("/var/lib/corvel", SSKey::SSMasterNode), "/var/lib/corvel/ssconf_master_node");
  EXPECT_EQ(keyToFilename("/var/lib/corvel/", SSKey::SSHvparamsXenHvm), "/var/lib/corvel/ssconf_hvparams_xen-hvm");
  EXPECT_EQ(keyToFilename("", SSKey::SSUidPool), "ssconf_uid_pool");
}

// Words split at "_" and "-", empty ones vanish, and only the first character of each is raised:
// ipV6_list becomes IpV6 and List. That character may span several bytes, as the accented last row
// shows.
TEST(SsconfKeysTest, ConstructorNameWordRule) {
  struct Case {
    const char* key;
    const char* name;
  } cases[] = {
      {"", "SS"},           {"a__b", "SSAB"},         {"a_-b", "SSAB"},     {"a-b", "SSAB"},
      {"_x", "SSX"},        {"x_", "SSX"},            {"ipV6_list", "SSIpV6List"},
      {"3way", "SS3way"},   {"Already_Up", "SSAlreadyUp"}, {"nodegroups", "SSNodegroups"},
      {"\xc3\xa9t\xc3\xa9_x", "SS\xc3\x89t\xc3\xa9X"},
  };
  for (const auto& c : cases) EXPECT_EQ(ssconfConstructorName(c.key), c.name) << c.key;
}

}  // namespace
}  // namespace corvel
