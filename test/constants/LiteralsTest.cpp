#include "Corvel/Constants.hpp"
#include "Corvel/Constants/Literals.hpp"
#include "Corvel/ConstantUtilsPy.hpp"

#include <gtest/gtest.h>

namespace corvel {
namespace {

TEST(ConstantDefaults, CountsMatchTheTables) {
  struct Case {
    const char* what;
    std::size_t actual;
    std::size_t expected;
  };
  const Case cases[] = {
      {"diskDtDefaults drbd", diskDtDefaults().at(DiskTemplate::DTDrbd8).size(), 15},
      {"diskLdDefaults drbd", diskLdDefaults().at(DiskTemplate::DTDrbd8).size(), 13},
      {"diskDtDefaults", diskDtDefaults().size(), 9},
      {"diskLdDefaults", diskLdDefaults().size(), 8},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.what;
  EXPECT_FALSE(diskLdDefaults().count(DiskTemplate::DTDiskless));
}

TEST(ConstantDefaults, HypervisorDefaultsCoverOnlyKnownParameters) {
  std::vector<std::pair<Hypervisor, std::size_t>> sizes;
  for (const auto& [hv, defaults] : hvcDefaults()) {
    sizes.emplace_back(hv, defaults.size());
    for (const auto& kv : defaults)
      EXPECT_TRUE(hvsParameters().contains(kv.first)) << kv.first;
  }
  const std::vector<std::pair<Hypervisor, std::size_t>> expected{
      {Hypervisor::Kvm, 65},    {Hypervisor::XenPvm, 17}, {Hypervisor::Chroot, 1},
      {Hypervisor::XenHvm, 23}, {Hypervisor::Lxc, 7},     {Hypervisor::Fake, 1}};
  EXPECT_EQ(sizes, expected);

}

// Whole scripting-side literals of a few composites, one of each shape.
TEST(ConstantDefaults, ScriptingSideLiterals) {
  struct Case {
    std::string actual;
    std::string expected;
  };
  const Case cases[] = {
      {showValue(hyperTypes()),
       R"(frozenset(["chroot","fake","kvm","lxc","xen-hvm","xen-pvm"]))"},
      {showValue(drbdValidBarrierOpt()),
       R"(frozenset([frozenset(["b"]),frozenset(["b","d"]),frozenset(["b","d","f"]),)"
       R"(frozenset(["b","f"]),frozenset(["d"]),frozenset(["d","f"]),frozenset(["f"]),)"
       R"(frozenset(["n"])]))"},
      {showValue(hvcDefaults().at(Hypervisor::Lxc)),
       R"({"cpu_mask":"", "devices":"c 1:3 rw,c 1:5 rw,c 1:7 rw,c 1:8 rw,c 1:9 rw,c 1:10 rw,)"
       R"(c 5:0 rw,c 5:1 rw,c 5:2 rw,c 136:* rw", "drop_capabilities":"mac_override,sys_boot,)"
       R"(sys_module,sys_time,sys_admin", "extra_cgroups":"", "extra_config":"", "num_ttys":6, )"
       R"("startup_timeout":30})"},
      {showValue(diskDtDefaults().at(DiskTemplate::DTGluster)),
       R"({"access":"kernelspace", "host":"127.0.0.1", "port":24007, "volume":"gv0"})"},
      {showValue(ipolicyDefaults()),
       R"({"disk-templates":["blockdev","diskless","drbd","ext","file","gluster","plain","rbd",)"
       R"("sharedfile"], "minmax":[{"max":{"cpu-count":8, "disk-count":16, "disk-size":1048576, )"
       R"("memory-size":32768, "nic-count":8, "spindle-use":12}, "min":{"cpu-count":1, )"
       R"("disk-count":1, "disk-size":1024, "memory-size":128, "nic-count":1, "spindle-use":1}}], )"
       R"("spindle-ratio":32.0, "std":{"cpu-count":1, "disk-count":1, "disk-size":1024, )"
       R"("memory-size":128, "nic-count":1, "spindle-use":1}, "vcpu-ratio":4.0})"},
      {showValue(ndcDefaults()),
       R"({"cpu_speed":1.0, "exclusive_storage":False, "oob_program":"", "ovs":False, )"
       R"("ovs_link":"", "ovs_name":"switch1", "spindle_count":1, "ssh_port":22})"},
      {showValue(rssDescription()),
       R"lit({1:("(unknown)","??"), 2:("(nodata)","?"), 3:("(unavail)","-"), 4:("(offline)","*")})lit"},
      {showValue(enforceableTypes()),
       R"(frozenset(["string","maybe-string","bool","size","int","float"]))"},
      {showValue(cvEnoden1()),
       R"(("node","ENODEN1","Not enough memory to accommodate instance failovers"))"},
      // The constant value types render the same through either header.
      {showValue(Protocol::Tcp), "\"tcp\""},
      {showValue(mkSet<Protocol>({Protocol::Udp, Protocol::Tcp})), R"(frozenset(["tcp","udp"]))"},
      // Byte-string constants are bytes literals, not text literals.
      {showValue(luxiEom), R"(b'\x03')"},
      {showValue(confdMagicFourccBytes), "b'plj0'"},
      {showValue(validSerialSpeeds()),
       "[75,110,300,600,1200,1800,2400,4800,9600,14400,19200,28800,38400,57600,115200,230400,"
       "345600,460800]"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);
}

}  // namespace
}  // namespace corvel
