// Reading and writing a large configuration document (2,000 nodes in 20 groups, 20,000 instances
// with mirrored disks and one or two NICs each, 30,000 top-level disks) against the bare JSON layer:
// reading the text into a document is set beside parsing the same text, writing a document to
// text beside encoding the already-built JSON value. The two reading benchmarks report their
// ratio as "vs_parse", the writing ones as "vs_encode" (each against a median of direct runs).
// The document writer streams its collections element by element; the same text made through
// the whole document's JSON value is measured beside it, split into building the value, encoding
// it and releasing it: encoding a value that was just built costs more than encoding a long-lived
// one whenever the allocator hands freed memory back to the system between runs (compare a run
// under GLIBC_TUNABLES=glibc.malloc.trim_threshold=...:glibc.malloc.mmap_threshold=... set high).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "Corvel/JSON/Value.hpp"
#include "Corvel/Objects/Config.hpp"

namespace {

using corvel::ConfigData;
using corvel::JSArray;
using corvel::JSObject;
using corvel::JSValue;

// With 20 groups each group gets kNodes / kGroups = 100 nodes. The division has to come out even,
// because a node finds its group as its index divided by that quotient: with a remainder, the last
// nodes would name a group that is never generated. Each group also needs two nodes or more, or
// the search for a secondary node in document() would never end.
constexpr int kNodes = 2000;
constexpr int kGroups = 20;
// Even-numbered instances get two disks and odd ones get one, so 20,000 instances make 10,000 * 2
// + 10,000 = 30,000 top-level disks. The MAC and IP texts of the NICs carry just the low 16 bits
// of the instance number, so they would start to repeat above 65,536 instances.
constexpr int kInstances = 20000;

// These short wrappers keep the nested literals below readable. Strings, objects and arrays are
// taken by value and moved on, so a large collection handed over with std::move is not copied on
// its way into the document.
JSValue str(std::string s) { return JSValue::string(std::move(s)); }
JSValue num(int64_t i) { return JSValue::integer(i); }
JSValue yes(bool b) { return JSValue::boolean(b); }
JSValue obj(JSObject o) { return JSValue::object(std::move(o)); }
JSValue arr(JSArray a) { return JSValue::array(std::move(a)); }

// The format may hold up to three conversions, each for an int. Unused arguments are passed as
// zeros, which snprintf ignores. A result longer than 95 characters would be cut off silently; the
// formats used here stay well below that.
std::string fmt(const char* f, int a, int b = 0, int c = 0) {
  char buf[96];
  std::snprintf(buf, sizeof buf, f, a, b, c);
  return buf;
}

// Deterministic, UUID-shaped identifiers: kind tag in the first group keeps the kinds apart.
std::string uuid(int kind, int i) {
  // The text is 36 characters plus the terminator, so 48 bytes are enough.
  char buf[48];
  // The last group alone keeps indices of one kind apart: multiplying by an odd number modulo 2^32
  // maps different 32-bit values to different results. For example uuid(1, 1) gives
  // 5e1f0001-0001-4000-8062-00009e3779b1, where 062 is 97 + 1 in hex. Nothing here is random, so a
  // reference can be written anywhere by computing the same identifier again.
  std::snprintf(buf, sizeof buf, "%08x-%04x-4%03x-8%03x-%012x", 0x5e1f0000 + kind, i & 0xffff, (i >> 4) & 0xfff,
                (kind * 97 + i) & 0xfff, static_cast<unsigned>(i) * 2654435761u);
  return buf;
}
// Each kind has its own number. Besides 1 to 6 here, 0 is used for the cluster, 7 for the child
// volumes of mirrored disks and 8 for the filters, by direct calls of uuid(). A new kind needs a
// number outside that range.
std::string nodeUuid(int i) { return uuid(1, i); }
std::string groupUuid(int i) { return uuid(2, i); }
std::string instUuid(int i) { return uuid(3, i); }
std::string diskUuid(int i) { return uuid(4, i); }
std::string nicUuid(int i) { return uuid(5, i); }
std::string netUuid(int i) { return uuid(6, i); }
// The rack is the index modulo 40, the same rule that gives the node its "rack:" tag in
// document().
std::string nodeName(int i) { return fmt("node-%04d.rack%02d.dc1.example.com", i, i % 40); }

// An address pool whose first address (the network's own) is reserved.
std::string firstReserved(std::size_t n) {
  // The pool must have at least one address, since the first character is written without a check.
  std::string bits(n, '0');
  bits[0] = '1';
  return bits;
}

// Appends the two time stamps to an object under construction, so it has to be called before that
// object is moved into its parent. The steps of a quarter and a half second are exact in binary
// and put fractions into the text: serial 3 gives 1700000000.75 and 1710000001.5. For the serials
// used here mtime is later than ctime.
JSValue stamps(JSObject& o, int serial) {
  o.emplace_back("ctime", JSValue::dbl(1.7e9 + serial * 0.25));
  o.emplace_back("mtime", JSValue::dbl(1.71e9 + serial * 0.5));
  return JSValue();
}

// The cluster section is the same on every call and draws no random numbers. It refers to nodes 0
// and 1 by their computed identifiers, so document() must generate at least these two; both are
// among its ten master candidates, which is also the candidate_pool_size set here.
JSValue cluster() {
  // The limits form a list of min/max pairs, here with a single pair, and the standard values lie
  // between its ends. The generated instances fit too: at most 16,384 of memory, 8 CPUs, and disks
  // from 10,240 to 203,776.
  JSValue ipolicy = obj({{"minmax", arr({obj({{"min", obj({{"memory-size", num(128)}, {"disk-size", num(1024)},
                                                             {"disk-count", num(1)}, {"cpu-count", num(1)},
                                                             {"nic-count", num(1)}, {"spindle-use", num(1)}})},
                                              {"max", obj({{"memory-size", num(262144)}, {"disk-size", num(1048576)},
                                                           {"disk-count", num(16)}, {"cpu-count", num(64)},
                                                           {"nic-count", num(8)}, {"spindle-use", num(12)}})}})})},
                         {"std", obj({{"memory-size", num(1024)}, {"disk-size", num(10240)}, {"disk-count", num(1)},
                                      {"cpu-count", num(1)}, {"nic-count", num(1)}, {"spindle-use", num(1)}})},
                         {"spindle-ratio", JSValue::dbl(32.0)},
                         {"vcpu-ratio", JSValue::dbl(4.0)},
                         {"disk-templates", arr({str("drbd"), str("plain"), str("rbd")})}});
  return obj({
      {"rsahostkeypub", str("ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABAQC7 root@master")},
      {"highest_used_port", num(11999)},
      {"tcpudp_port_pool", arr({num(11000), num(11001), num(11002)})},
      {"mac_prefix", str("aa:00:00")},
      {"volume_group_name", str("xenvg")},
      {"reserved_lvs", arr({str("xenvg/root"), str("xenvg/swap")})},
      {"drbd_usermode_helper", str("/bin/true")},
      {"master_node", str(nodeUuid(0))},
      {"master_ip", str("192.0.2.10")},
      {"master_netdev", str("eth0")},
      {"master_netmask", num(24)},
      {"use_external_mip_script", yes(false)},
      {"cluster_name", str("cluster.dc1.example.com")},
      {"file_storage_dir", str("/srv/mirdex/file-storage")},
      {"shared_file_storage_dir", str("/srv/mirdex/shared-file-storage")},
      {"gluster_storage_dir", str("/var/run/mirdex/gluster")},
      {"enabled_hypervisors", arr({str("kvm"), str("xen-pvm")})},
      {"hvparams", obj({{"kvm", obj({{"acpi", yes(true)}, {"kernel_path", str("/boot/vmlinuz-3-kvmU")},
                                     {"boot_order", str("disk")}, {"vnc_bind_address", str("0.0.0.0")}})},
                        {"xen-pvm", obj({{"bootloader_path", str("")}, {"root_path", str("/dev/xvda1")}})}})},
      {"os_hvp", obj({{"debian-image", obj({{"kvm", obj({{"serial_console", yes(false)}})}})}})},
      {"beparams", obj({{"default", obj({{"minmem", num(1024)}, {"maxmem", num(2048)}, {"vcpus", num(2)},
                                         {"auto_balance", yes(true)}, {"always_failover", yes(false)},
                                         {"spindle_use", num(1)}})}})},
      {"osparams", obj({{"debian-image", obj({{"dhcp", str("yes")}})}})},
      {"osparams_private_cluster", obj({{"debian-image", obj({{"root_password", str("secret")}})}})},
      {"nicparams", obj({{"default", obj({{"mode", str("bridged")}, {"link", str("br0")}, {"vlan", str("")}})}})},
      {"ndparams", obj({{"oob_program", str("")}, {"spindle_count", num(1)}, {"exclusive_storage", yes(false)},
                        {"ovs", yes(false)}, {"ovs_name", str("switch1")}, {"ovs_link", str("")},
                        {"ssh_port", num(22)}, {"cpu_speed", JSValue::dbl(1.0)}})},
      {"diskparams", obj({{"drbd", obj({{"resync-rate", num(61440)}, {"metavg", str("xenvg")}})},
                          {"plain", obj({{"stripes", num(1)}})}})},
      {"candidate_pool_size", num(10)},
      {"modify_etc_hosts", yes(true)},
      {"modify_ssh_setup", yes(true)},
      {"maintain_node_health", yes(false)},
      {"uid_pool", arr({arr({num(4000), num(4999)})})},
      {"default_iallocator", str("hail")},
      {"default_iallocator_params", obj({})},
      {"hidden_os", arr({})},
      {"blacklisted_os", arr({str("windows")})},
      {"primary_ip_family", num(2)},
      {"prealloc_wipe_disks", yes(false)},
      {"ipolicy", ipolicy},
      {"enabled_disk_templates", arr({str("drbd"), str("plain"), str("rbd")})},
      {"candidate_certs", obj({{nodeUuid(0), str("3f0c9e1b")}, {nodeUuid(1), str("a81d77c2")}})},
      {"max_running_jobs", num(20)},
      {"max_tracked_jobs", num(25)},
      {"install_image", str("")},
      {"instance_communication_network", str("")},
      {"zeroing_image", str("")},
      {"compression_tools", arr({str("gzip"), str("gzip-fast"), str("gzip-slow")})},
      {"enabled_user_shutdown", yes(false)},
      {"data_collectors", obj({{"cpu-avg-load", obj({{"active", yes(true)}, {"interval", num(5000000)}})},
                               {"diskstats", obj({{"active", yes(true)}, {"interval", num(5000000)}})}})},
      {"ssh_key_type", str("rsa")},
      {"ssh_key_bits", num(2048)},
      {"ctime", JSValue::dbl(1.6e9)},
      {"mtime", JSValue::dbl(1.71e9)},
      {"uuid", str(uuid(0, 0))},
      {"serial_no", num(4321)},
      {"tags", arr({str("env:prod"), str("site:dc1")})},
  });
}

// The document as JSON, before it goes through the reader: shapes as the configuration writes them.
JSValue document() {
  // The seed is fixed, so each run measures the same document. The draws form one sequence:
  // adding, removing or moving one changes the values of everything drawn after it, and so the
  // text that is timed. Nodes and groups use no draws at all.
  std::mt19937_64 rng(17);
  // Gives a number from 0 to n - 1, for n above zero. The plain remainder is used with an engine
  // whose output the C++ standard fixes, so the values don't depend on the standard library, as
  // those of a uniform_int_distribution could.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); };
  // This is 100, and it ties three places together: a node's "group", a group's "members" and the
  // choice of the secondary node.
  const int perGroup = kNodes / kGroups;

  JSObject nodes;
  for (int i = 0; i < kNodes; ++i) {
    // The index is split into two address parts by 250, which keeps both below 256: node 1999
    // gives 7 and 249. Every fiftieth node carries a parameter of its own, 40 in all, while the
    // others have an empty object, so that both shapes are read and written.
    JSObject n{{"name", str(nodeName(i))},
               {"primary_ip", str(fmt("10.%d.%d.10", i / 250, i % 250))},
               {"secondary_ip", str(fmt("172.16.%d.%d", i / 250, i % 250))},
               {"master_candidate", yes(i < 10)},
               {"offline", yes(i % 97 == 0)},
               {"drained", yes(false)},
               {"group", str(groupUuid(i / perGroup))},
               {"master_capable", yes(true)},
               {"vm_capable", yes(true)},
               {"ndparams", obj(i % 50 == 0 ? JSObject{{"spindle_count", num(2)}} : JSObject{})},
               {"powered", yes(true)}};
    stamps(n, i);
    n.emplace_back("uuid", str(nodeUuid(i)));
    n.emplace_back("serial_no", num(1 + i % 7));
    n.emplace_back("tags", arr({str(fmt("rack:%02d", i % 40))}));
    // The key in the collection repeats the "uuid" inside the object. It is computed anew, and the
    // object is moved in last, once its fields are complete.
    nodes.emplace_back(nodeUuid(i), obj(std::move(n)));
  }

  JSObject groups;
  for (int g = 0; g < kGroups; ++g) {
    JSArray members;
    // This is the other side of the "group" field in the nodes: group 3 lists nodes 300 to 399,
    // and exactly these have i / perGroup equal to 3. Both sides have to change together.
    for (int i = g * perGroup; i < (g + 1) * perGroup; ++i) members.push_back(str(nodeUuid(i)));
    JSObject o{{"name", str(fmt("group-%02d", g))},
               {"members", arr(std::move(members))},
               {"ndparams", obj({})},
               {"alloc_policy", str("preferred")},
               {"ipolicy", obj({})},
               {"diskparams", obj({})},
               {"networks", obj({{netUuid(g % 4), obj({{"mode", str("bridged")}, {"link", str("br1")}})}})}};
    // The group's number serves as the serial, so the groups differ in their stamps. The network
    // named just above is g % 4, which matches the four networks generated further down.
    stamps(o, g);
    o.emplace_back("uuid", str(groupUuid(g)));
    o.emplace_back("serial_no", num(3));
    o.emplace_back("tags", arr({}));
    groups.emplace_back(groupUuid(g), obj(std::move(o)));
  }

  // The index into this table is i % 6, once for the instance's name and once for its tag. Both
  // must follow the length of the table if it changes.
  static const char* roles[] = {"web", "db", "cache", "queue", "build", "mail"};
  JSObject instances, disks;
  // Both counters run on across all instances and are not reset. Instance 0 owns disks 0 and 1,
  // instance 1 owns disk 2, instance 2 owns disks 3 and 4. The port goes up by one per mirrored
  // disk, so no two of these disks share one.
  int diskNo = 0, port = 11000;
  for (int i = 0; i < kInstances; ++i) {
    const int pnode = pick(kNodes);
    const int group = pnode / perGroup;
    int snode;
    // The secondary is drawn from the primary's own group and drawn again if it hits the primary.
    // With primary 742 the group is 7, and the secondary is any of 700 to 799 except 742. A
    // repeated draw uses up a random number, so instances don't all take the same count of them.
    do snode = group * perGroup + pick(perGroup);
    while (snode == pnode);
    const std::string iname = roles[i % 6] + fmt("-%05d.prod.example.com", i);

    // Builds one child volume of a mirrored disk, on a single node and with the volume name and
    // size given by the caller. It captures diskNo by reference and so sees the disk being built
    // at that moment; it has to be called before the loop advances the counter.
    auto plain = [&](int node, const std::string& lv, int64_t size) {
      return obj({{"logical_id", arr({str("xenvg"), str(lv)})},
                  {"dev_type", str("plain")},
                  {"nodes", arr({str(nodeUuid(node))})},
                  {"size", num(size)},
                  {"mode", str("rw")},
                  {"uuid", str(uuid(7, diskNo * 4 + static_cast<int>(lv.size())))},
                  {"serial_no", num(1)},
                  {"ctime", JSValue::dbl(1.7e9)},
                  {"mtime", JSValue::dbl(1.7e9)}});
    };
    JSArray instDisks;
    const int ndisks = i % 2 == 0 ? 2 : 1;
    // diskNo advances in the loop header, not in the body, so the volume names, the identifier,
    // the stamps and the collection key of one disk are all made from the same number.
    for (int k = 0; k < ndisks; ++k, ++diskNo) {
      // A multiple of 1024 from 10 * 1024 to 199 * 1024, which stays inside the disk-size limits
      // of the cluster's policy.
      const int64_t size = 1024 * (10 + pick(190));
      const std::string lv = diskUuid(diskNo);
      // The logical id lists both nodes, the port, the disk's position twice and a string of 16
      // hex digits. Shifting the 64-bit draw by 33 leaves 31 bits, which fit a non-negative int.
      // The disk number in the second half makes the strings distinct even if two draws agree. The
      // two children are a data volume of the full size and a small one of 128, both on the
      // primary node.
      JSObject d{{"logical_id", arr({str(nodeUuid(pnode)), str(nodeUuid(snode)), num(port++), num(k), num(k),
                                     str(fmt("%08x%08x", static_cast<int>(rng() >> 33), diskNo))})},
                 {"dev_type", str("drbd")},
                 {"children", arr({plain(pnode, lv + ".disk" + std::to_string(k) + "_data", size),
                                   plain(pnode, lv + ".disk" + std::to_string(k) + "_meta", 128)})},
                 {"nodes", arr({str(nodeUuid(pnode)), str(nodeUuid(snode))})},
                 {"iv_name", str("disk/" + std::to_string(k))},
                 {"size", num(size)},
                 {"mode", str("rw")},
                 {"name", str(iname + "-disk" + std::to_string(k))},
                 {"params", obj({})},
                 {"uuid", str(diskUuid(diskNo))},
                 {"serial_no", num(1)},
                 {"ctime", JSValue::dbl(1.7e9 + diskNo)},
                 {"mtime", JSValue::dbl(1.7e9 + diskNo)}};
      // The disk itself goes into the top-level collection and the instance keeps just its
      // identifier. The identifier is computed again on the next line because d has been moved
      // from by then.
      disks.emplace_back(diskUuid(diskNo), obj(std::move(d)));
      instDisks.push_back(str(diskUuid(diskNo)));
    }
    JSArray nics;
    // The NIC count runs opposite to the disk count: even instances have one NIC and two disks,
    // odd ones two NICs and one disk. Identifiers reserve two indices per instance (i * 2 + k), so
    // they never meet. In the MAC, instance 300 (0x12c) gives the parts 01:2c, and the last part
    // is 10 or 11 for the first or second NIC. The network and the second part of the address both
    // follow k, in step with the networks defined below.
    for (int k = 0; k < 1 + i % 2; ++k)
      nics.push_back(obj({{"mac", str(fmt("aa:00:00:%02x:%02x", (i >> 8) & 0xff, i & 0xff) + ":" + std::to_string(10 + k))},
                          {"ip", str(fmt("10.%d.%d.%d", 100 + k, (i >> 8) & 0xff, i & 0xff))},
                          {"nicparams", obj({{"mode", str("bridged")}, {"link", str(k == 0 ? "br0" : "br1")}})},
                          {"network", str(netUuid(k))},
                          {"name", str(iname + "-nic" + std::to_string(k))},
                          {"uuid", str(nicUuid(i * 2 + k))}}));
    // Some fields are left out or empty on purpose of variety: every tenth instance sets a boot
    // order and every twentieth is down, so each one that is down also has the boot order. The
    // memory is 1024 shifted by 0 to 4, that is 1,024 to 16,384, and so not below the cluster's
    // default minmem of 1024. Disks and NICs are moved in, as this is their last use.
    JSObject o{{"name", str(iname)},
               {"primary_node", str(nodeUuid(pnode))},
               {"os", str("debian-image")},
               {"hypervisor", str("kvm")},
               {"hvparams", obj(i % 10 == 0 ? JSObject{{"boot_order", str("cdrom")}} : JSObject{})},
               {"beparams", obj({{"maxmem", num(1024 << pick(5))}, {"vcpus", num(1 + pick(8))}})},
               {"osparams", obj({})},
               {"osparams_private", obj({})},
               {"admin_state", str(i % 20 == 0 ? "down" : "up")},
               {"admin_state_source", str("admin")},
               {"nics", arr(std::move(nics))},
               {"disks", arr(std::move(instDisks))},
               {"disks_active", yes(true)},
               {"network_port", num(12000 + i)}};
    stamps(o, i);
    o.emplace_back("uuid", str(instUuid(i)));
    // This draw comes after those for memory and CPUs and belongs to the same sequence, so it also
    // affects the next instance.
    o.emplace_back("serial_no", num(1 + pick(20)));
    o.emplace_back("tags", arr({str(std::string("role:") + roles[i % 6])}));
    instances.emplace_back(instUuid(i), obj(std::move(o)));
  }

  JSObject networks;
  // The count of four must cover what the other sections refer to: groups use networks 0 to 3 by g
  // % 4, and NICs use 0 and 1.
  for (int k = 0; k < 4; ++k)
    networks.emplace_back(netUuid(k), obj({{"name", str(fmt("net-%d", k))},
                                           {"mac_prefix", str(fmt("aa:00:%02d", k + 1))},
                                           {"network", str(fmt("10.%d.0.0/16", 100 + k))},
                                           {"gateway", str(fmt("10.%d.0.1", 100 + k))},
                                           {"reservations", str(std::string(8192, '0'))},
                                           {"ext_reservations", str(firstReserved(8192))},
                                           {"uuid", str(netUuid(k))},
                                           {"ctime", JSValue::dbl(1.7e9)},
                                           {"mtime", JSValue::dbl(1.7e9)},
                                           {"serial_no", num(1)},
                                           {"tags", arr({})}}));

  JSObject filters;
  // The filters add deeply nested arrays of mixed types, a shape the larger collections don't
  // have. The time in the reason trail needs a 64-bit integer.
  for (int k = 0; k < 3; ++k)
    filters.emplace_back(uuid(8, k), obj({{"watermark", num(100 + k)},
                                          {"priority", num(k)},
                                          {"predicates", arr({arr({str("opcode"), arr({str("=="), str("OP_ID"),
                                                                                       str("OP_CLUSTER_VERIFY")})})})},
                                          {"action", arr({str("RATE_LIMIT"), num(2 + k)})},
                                          {"reason_trail", arr({arr({str("gnt:user"), str("maintenance"),
                                                                     num(1700000000000000000)})})},
                                          {"uuid", str(uuid(8, k))}}));

  // The collections are moved into the result, so they must be complete here and can't be used
  // afterwards.
  return obj({{"version", num(3010000)},
              {"cluster", cluster()},
              {"nodes", obj(std::move(nodes))},
              {"nodegroups", obj(std::move(groups))},
              {"instances", obj(std::move(instances))},
              {"networks", obj(std::move(networks))},
              {"disks", obj(std::move(disks))},
              {"filters", obj(std::move(filters))},
              {"ctime", JSValue::dbl(1.6e9)},
              {"mtime", JSValue::dbl(1.71e9)},
              {"serial_no", num(98765)}});
}

// Turns text into a configuration in two steps and stops the whole program if either fails, with a
// message that tells which one. Figures taken on a broken document would mean nothing, so there is
// no attempt to go on.
ConfigData readDocument(const std::string& text) {
  auto v = corvel::parseJSON(text);
  if (v.isBad()) {
    std::fprintf(stderr, "generated document does not parse: %s\n", v.error().c_str());
    std::abort();
  }
  auto c = corvel::readJSON<ConfigData>(v.value());
  if (c.isBad()) {
    std::fprintf(stderr, "generated document does not read: %s\n", c.error().c_str());
    std::abort();
  }
  // Moved out of the result, since a copy would duplicate the entire configuration.
  return std::move(c).value();
}

// The canonical text: the generated document read once and written back.
const std::string& text() {
  // Built once, on the first call, and kept until the program ends. The benchmarks fetch it before
  // their loops so that this work is not timed. Passing the generated document through the reader
  // and the writer is what allows the same_text counters to compare for equality: the reference
  // has the writer's own layout, not the generator's.
  static const std::string t = corvel::encodeJSON(corvel::showJSON(readDocument(corvel::encodeJSON(document()))));
  return t;
}

const ConfigData& config() {
  // Read from the canonical text, not from the generated document. The cached values depend on
  // each other in one direction, written() on config() and config() on text(); a call the other
  // way round would re-enter a static that is still being initialised.
  static const ConfigData c = readDocument(text());
  return c;
}

const JSValue& written() {
  // This is the long-lived value for the encoding baseline: it is built once and stays allocated,
  // so building and releasing it are not part of an encoding run.
  static const JSValue v = corvel::showJSON(config());
  return v;
}

// Median seconds of a few direct runs, the base the ratios are taken against.
template <class F>
double medianSeconds(F f) {
  std::vector<double> ts;
  // Five runs, and the middle one after sorting is index 2; the two numbers belong together. Times
  // of 0.30, 0.21, 0.20, 0.22 and 0.21 give 0.21, so one slow run does not move the base.
  for (int k = 0; k < 5; ++k) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    ts.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ts.begin(), ts.end());
  return ts[2];
}

double parseSeconds() {
  // Measured on the first call and then reused. The library may call a benchmark function several
  // times while it looks for an iteration count, and all these calls divide by the same base.
  static const double s = medianSeconds([] { benchmark::DoNotOptimize(corvel::parseJSON(text())); });
  return s;
}

double encodeSeconds() {
  // If written() has not been called before, the first of the five runs also builds the value and
  // takes longer. The median drops that run, so the base is still the time of encoding alone.
  static const double s = medianSeconds([] { benchmark::DoNotOptimize(corvel::encodeJSON(written())); });
  return s;
}

void BM_ParseJSON(benchmark::State& state) {
  const std::string& t = text();
  for (auto _ : state) benchmark::DoNotOptimize(corvel::parseJSON(t));
  state.counters["doc_MB"] = static_cast<double>(t.size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_ParseJSON)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_ReadDocument(benchmark::State& state) {
  const std::string& t = text();
  const double base = parseSeconds();
  // The loop sums its own times because the ratio is computed inside this function, next to the
  // time the library measures for itself.
  double total = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto v = corvel::parseJSON(t);
    auto c = corvel::readJSON<ConfigData>(v.value());
    benchmark::DoNotOptimize(c);
    // The clock is read while v and c still exist, so releasing them is in the library's time for
    // the iteration but not in this total.
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ++runs;
  }
  // Mean time per run over the base: 1.2 s in 4 runs is 0.3 s, and with a base of 0.2 s the
  // counter shows 1.5.
  state.counters["vs_parse"] = total / static_cast<double>(runs) / base;
}
BENCHMARK(BM_ReadDocument)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_EncodeJSON(benchmark::State& state) {
  const JSValue& v = written();
  for (auto _ : state) benchmark::DoNotOptimize(corvel::encodeJSON(v));
}
BENCHMARK(BM_EncodeJSON)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_WriteDocumentViaValue(benchmark::State& state) {
  const ConfigData& c = config();
  const double base = encodeSeconds();
  double total = 0;
  int64_t runs = 0;
  double building = 0, encoding = 0;
  for (auto _ : state) {
    using Clock = std::chrono::steady_clock;
    auto t0 = Clock::now();
    std::string out;
    {
      // The value lives in a block of its own so that it is destroyed before the last clock
      // reading below, which brings its release into the total. The text is declared outside the
      // block because it has to outlive the value.
      JSValue v = corvel::showJSON(c);
      auto t1 = Clock::now();
      out = corvel::encodeJSON(v);
      auto t2 = Clock::now();
      building += std::chrono::duration<double>(t1 - t0).count();
      encoding += std::chrono::duration<double>(t2 - t1).count();
    }
    benchmark::DoNotOptimize(out);
    total += std::chrono::duration<double>(Clock::now() - t0).count();
    ++runs;
  }
  // Where the time goes: building the JSON value, encoding it, and releasing it (the rest).
  state.counters["vs_encode"] = total / static_cast<double>(runs) / base;
  state.counters["build_ms"] = building * 1000 / static_cast<double>(runs);
  state.counters["encode_ms"] = encoding * 1000 / static_cast<double>(runs);
  // The release is not timed directly but is what remains: with a total of 800 ms, 400 ms of
  // building and 300 ms of encoding, 100 ms are left for it. Moving the end of the block past the
  // last clock reading would make this figure close to zero.
  state.counters["release_ms"] = (total - building - encoding) * 1000 / static_cast<double>(runs);
  // Done after the loop, so it costs no measured time. A 1 means that reading the canonical text
  // and writing it back gives the same bytes.
  state.counters["same_text"] = corvel::encodeJSON(corvel::showJSON(c)) == text() ? 1 : 0;
}
BENCHMARK(BM_WriteDocumentViaValue)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_WriteDocument(benchmark::State& state) {
  const ConfigData& c = config();
  // The base is the same cached one as for writing through the JSON value, so the two vs_encode
  // figures can be compared directly.
  const double base = encodeSeconds();
  double total = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    std::string out = corvel::encodeConfigData(c);
    benchmark::DoNotOptimize(out);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ++runs;
  }
  state.counters["vs_encode"] = total / static_cast<double>(runs) / base;
  // The reference text was made through the JSON value, so a 1 here shows that the streaming
  // writer gives byte for byte the same output. A change to either writer alone that alters the
  // text turns it to 0.
  state.counters["same_text"] = corvel::encodeConfigData(c) == text() ? 1 : 0;
}
BENCHMARK(BM_WriteDocument)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
