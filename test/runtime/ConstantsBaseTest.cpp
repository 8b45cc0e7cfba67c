#include "Corvel/ConstantsBase.hpp"

#include <gtest/gtest.h>

using namespace corvel;

TEST(ConstantsBaseTest, VersionsAndDaemonTables) {
  EXPECT_EQ(configVersion, 3010000);
  EXPECT_EQ(protocolVersion, 3010000);
  EXPECT_EQ(releaseVersion, "3.1.2");
  EXPECT_EQ(versionRevision, 2);
  EXPECT_EQ(daemons().size(), allCorvelDaemons.size());
  EXPECT_EQ(daemonsLogbase().size(), allCorvelDaemons.size());
  EXPECT_EQ(daemonsLogbase().at("corvel-mond"), "monitoring-daemon");
  EXPECT_EQ(toList(daemonsMaster()), (std::vector<std::string>{"corvel-luxid", "corvel-rapi", "corvel-wconfd"}));
  EXPECT_FALSE(cryptoTypes().contains(cryptoTypeSsh));
  EXPECT_EQ(daemonsExtraLogbase().at("corvel-metad").at("error"), "meta-daemon-error");
  EXPECT_EQ(extraLogreasonAccess, "monitoring-daemon-access");
}

TEST(ConstantsBaseTest, PortsAndOtherComposites) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : daemonsPorts()) {
    keys.push_back(k);
    EXPECT_EQ(v.first == Protocol::Udp, k == "corvel-confd") << k;
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"corvel-confd", "corvel-metad", "corvel-mond", "corvel-noded",
                                            "corvel-rapi", "ssh"}));
  EXPECT_EQ(uidpoolUidMax(), static_cast<__int128>(4294967295LL));
  EXPECT_EQ(validAllocPolicies(), (std::vector<std::string>{"preferred", "last_resort", "unallocable"}));
  EXPECT_EQ(runDirsMode, 509);
  EXPECT_EQ(secureDirMode, 448);
  EXPECT_EQ(secureFileMode, 384);
  EXPECT_EQ(rpcTmo_1day, 86400);
  EXPECT_EQ(manPages().size(), 35u);
  EXPECT_EQ(manPages().begin()->first, "astin");
  EXPECT_EQ(toList(sshkAll()), (std::vector<std::string>{"dsa", "ecdsa", "rsa"}));
  EXPECT_EQ(sshDaemonKeyfiles().at("dsa").second, "/etc/ssh/ssh_host_dsa_key.pub");
}
