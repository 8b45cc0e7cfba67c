// The document's streamed text against the text of its whole JSON value: the stored fixtures and
// generated documents holding every record kind in its shapes (forthcoming objects, optional
// fields present and absent, keys that need escapes, fractional times) give the same bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "Corvel/Config.hpp"
#include "Corvel/JSON/Value.hpp"
#include "Corvel/Objects/Config.hpp"

namespace corvel {
namespace config_text_test {

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A failure is recorded but doesn't stop the test: the caller gets an empty document and goes on
// comparing. The isOk tests inside the messages keep error() from being called on a good result.
ConfigData readDocument(const std::string& text) {
  auto v = parseJSON(text);
  EXPECT_TRUE(v.isOk()) << (v.isOk() ? "" : v.error());
  if (v.isBad()) return ConfigData{};
  auto c = readJSON<ConfigData>(v.value());
  EXPECT_TRUE(c.isOk()) << (c.isOk() ? "" : c.error()) << "\n" << text.substr(0, 400);
  return c.isOk() ? c.value() : ConfigData{};
}

// A document with n of each object in shapes chosen by the seed. Keys include quotes, backslashes,
// control characters and non-ASCII letters, which the object keys must escape like any string.
class DocumentGen {
 public:
  explicit DocumentGen(uint64_t seed) : rng_(seed) {}

  // With n = 0 every object map is empty. The index i is part of each key, so the n entries of one
  // map don't collide, whatever suffix text() adds.
  std::string document(int n) {
    std::string nodes, groups, instances, disks, networks, filters;
    for (int i = 0; i < n; ++i) {
      sep(nodes) += key("node", i) + ":" + node(i);
      sep(groups) += key("group", i) + ":" + group(i);
      sep(instances) += key("inst", i) + ":" + instance(i);
      sep(disks) += key("disk", i) + ":" + disk(i, 2);
      sep(networks) += key("net", i) + ":" + network(i);
      sep(filters) += key("filter", i) + ":" + filter(i);
    }
    std::string clusterText = fileText(MIRDEX_TEST_DATA "/config/document.json");
    auto golden = parseJSON(clusterText);
    EXPECT_TRUE(golden.isOk());
    // Every generated document borrows the cluster record of the golden file, so only the other
    // parts vary with the seed. The lookup result is dereferenced directly, so that file must hold
    // a cluster key.
    const std::string cluster = encodeJSON(*golden.value().lookup("cluster"));
    // The version is one of 3010000 to 3010002. The creation time is left out in about half of the
    // documents, while mtime is written in each.
    return R"({"version":)" + std::to_string(3010000 + pick(3)) + R"(,"cluster":)" + cluster +
           R"(,"nodes":{)" + nodes + R"(},"nodegroups":{)" + groups + R"(},"instances":{)" + instances +
           R"(},"networks":{)" + networks + R"(},"disks":{)" + disks + R"(},"filters":{)" + filters + "}" +
           (flip() ? R"(,"ctime":)" + time() : std::string()) + R"(,"mtime":)" + time() +
           R"(,"serial_no":)" + std::to_string(pick(100000)) + "}";
  }

 private:
  // Taking the remainder of the engine's output avoids the library distributions, whose results
  // may differ between implementations. n must be positive.
  int pick(int n) { return static_cast<int>(rng_() % static_cast<uint64_t>(n)); }
  bool flip() { return pick(2) == 0; }
  // Adds a comma unless the list is still empty and returns the same string, so "sep(x) += item"
  // builds a list with no leading or trailing comma.
  static std::string& sep(std::string& s) {
    if (!s.empty()) s += ",";
    return s;
  }
  std::string str(const std::string& s) { return encodeJSONString(s); }
  // Keys and names; one in four carries characters that need escaping.
  std::string text(const std::string& base, int i) {
    // The pick below must match the six entries. Quote, backslash, tab and bell must be escaped in
    // JSON, whereas the UTF-8 letter and 0x7f may stand as they are, so both kinds are covered.
    static const char* const kOdd[] = {"\"q\"", "back\\slash", "tab\there", "bell\x07", "caf\xc3\xa9", "\x7f"};
    std::string s = base + "-" + std::to_string(i);
    if (pick(4) == 0) s += kOdd[pick(6)];
    return s;
  }
  // The odd suffix is drawn anew on each call, so a reference, such as the disk named by an
  // instance, can differ from the key its object is stored under. The documents exercise the text
  // form and don't promise links that resolve.
  std::string key(const std::string& kind, int i) { return str(text(kind + "-uuid", i)); }
  // Covers zero, whole seconds, a quarter second and exponent notation. The last stands for
  // 1700000000.1234567 seconds, which has a longer fraction than the .25 case.
  std::string time() {
    switch (pick(4)) {
      case 0: return "0";
      case 1: return std::to_string(1700000000 + pick(1000));
      case 2: return std::to_string(1700000000 + pick(1000)) + ".25";
      default: return "1.7000000001234567e9";
    }
  }
  std::string stamps() { return R"("ctime":)" + time() + R"(,"mtime":)" + time(); }
  // Gives zero to two tags, counting down, so a pair arrives as tag-2 before tag-1.
  std::string tags() {
    std::string t;
    for (int k = pick(3); k > 0; --k) sep(t) += str(text("tag", k));
    return "[" + t + "]";
  }
  std::string node(int i) {
    // The remainder by 250 keeps the last part of the address within range for any i. The optional
    // hv_state_static piece brings its own trailing comma, because stamps() starts without one.
    return R"({"name":)" + str(text("node", i) + ".example.com") + R"(,"primary_ip":"192.0.2.)" +
           std::to_string(i % 250) + R"(","secondary_ip":"198.51.100.1","master_candidate":)" +
           (flip() ? "true" : "false") + R"(,"offline":false,"drained":)" + (flip() ? "true" : "false") +
           R"(,"group":"group-uuid-0","master_capable":true,"vm_capable":true,"ndparams":)" +
           (flip() ? R"({"spindle_count":)" + std::to_string(1 + pick(4)) + R"(,"cpu_speed":1.5})" : "{}") +
           R"(,"powered":true,)" + (flip() ? R"("hv_state_static":{"kvm":{"mem_total":1024}},)" : "") + stamps() +
           R"(,"uuid":)" + key("node", i) + R"(,"serial_no":)" + std::to_string(pick(9)) + R"(,"tags":)" + tags() +
           "}";
  }
  // The network uuid serves here as an object key inside a nested record, so key escaping is
  // exercised below the top level as well.
  std::string group(int i) {
    return R"({"name":)" + str(text("group", i)) + R"(,"members":["node-uuid-0"],"ndparams":{},"alloc_policy":")" +
           (flip() ? "preferred" : "last_resort") + R"(","ipolicy":)" +
           (flip() ? R"({"vcpu-ratio":2.5,"std":{"memory-size":512}})" : "{}") + R"(,"diskparams":)" +
           (flip() ? R"({"drbd":{"resync-rate":1024}})" : "{}") + R"(,"networks":{)" +
           (flip() ? key("net", i) + R"(:{"mode":"openvswitch","link":"br7","vlan":".100"})" : "") + "}," +
           stamps() + R"(,"uuid":)" + key("group", i) + R"(,"serial_no":3,"tags":)" + tags() + "}";
  }
  std::string nic(int i) {
    // 10 + i % 90 stays within 10 to 99, so the last pair of the MAC address has exactly two
    // digits.
    return R"({"mac":"aa:00:00:00:00:)" + std::to_string(10 + i % 90) + "\"" +
           (flip() ? R"(,"ip":"10.0.0.)" + std::to_string(i % 250) + "\"" : "") +
           R"(,"nicparams":{"mode":"routed"})" + (flip() ? R"(,"network":)" + key("net", i) : "") +
           (flip() ? R"(,"name":)" + str(text("nic", i)) : "") + R"(,"uuid":)" + key("nic", i) + "}";
  }
  std::string instance(int i) {
    // Drawn before the shape is chosen, since both shapes end with these two fields.
    std::string uuidAndSerial = R"("uuid":)" + key("inst", i) + R"(,"serial_no":)" + std::to_string(pick(30));
    // About one instance in five is forthcoming and carries nothing but a name, a uuid and a
    // serial number, so the reader must accept it without a node, times or parameters.
    if (pick(5) == 0) return R"({"forthcoming":true,"name":)" + str(text("planned", i)) + "," + uuidAndSerial + "}";
    std::string nics;
    // Steps of three leave room for the at most two NICs of an instance: instance 0 uses numbers 1
    // and 2, instance 1 uses 4 and 5.
    for (int k = pick(3); k > 0; --k) sep(nics) += nic(i * 3 + k);
    // Parameter objects are either empty or partly filled, so both forms are written. The maxmem
    // value is 512 shifted by 0 to 3 places: 512, 1024, 2048 or 4096.
    return R"({"name":)" + str(text("inst", i) + ".example.com") +
           R"(,"primary_node":"node-uuid-0","os":"debian-image","hypervisor":")" + (flip() ? "kvm" : "xen-pvm") +
           R"(","hvparams":)" + (flip() ? R"({"boot_order":"cdrom","acpi":true})" : "{}") + R"(,"beparams":)" +
           (flip() ? R"({"maxmem":)" + std::to_string(512 << pick(4)) + R"(,"vcpus":2})" : "{}") +
           R"(,"osparams":)" + (flip() ? R"({"dhcp":"yes"})" : "{}") + R"(,"osparams_private":)" +
           (flip() ? R"({"root_password":"s3cret"})" : "{}") + R"(,"admin_state":")" + (flip() ? "up" : "down") +
           R"(","admin_state_source":"admin","nics":[)" + nics + R"(],"disks":[)" + key("disk", i) +
           R"(],"disks_active":)" + (flip() ? "true" : "false") +
           (flip() ? R"(,"network_port":)" + std::to_string(11000 + i) : "") + "," + stamps() + "," + uuidAndSerial +
           R"(,"tags":)" + tags() + "}";
  }
  // Builds a disk tree by recursion, with depth counting the levels still allowed below. From
  // depth 2 a tree holds at most 1 + 2 + 4 = 7 disks.
  std::string disk(int i, int depth) {
    std::string common = R"("uuid":)" + key("disk", i * 10 + depth) + R"(,"serial_no":1,)" + stamps();
    // About one disk in six is forthcoming. It has no size, logical id or children, so the
    // recursion ends there.
    if (pick(6) == 0) return R"({"forthcoming":true,"iv_name":"disk/9",)" + common + "}";
    std::string optional = std::string(flip() ? R"(,"name":)" + str(text("disk", i)) : "") +
                           (flip() ? R"(,"spindles":)" + std::to_string(pick(4)) : "") +
                           (flip() ? R"(,"params":{"stripes":2})" : "") + (flip() ? R"(,"mode":"ro")" : "");
    const std::string size = R"(,"size":)" + std::to_string(1024 * (1 + pick(100)));
    // Depth 0 must give a plain disk, or the recursion would have no end. Above that, a coin flip
    // chooses between plain and DRBD.
    if (depth == 0 || flip())
      return R"({"logical_id":["xenvg",)" + str(text("lv", i)) + R"(],"dev_type":"plain","nodes":["node-uuid-0"])" +
             size + optional + "," + common + "}";
    return R"({"logical_id":["node-uuid-0","node-uuid-1",)" + std::to_string(11000 + i) + "," +
           std::to_string(pick(8)) + "," + std::to_string(pick(8)) + R"(,"s3cr3t"],"dev_type":"drbd","children":[)" +
           disk(i, depth - 1) + "," + disk(i + 1, depth - 1) + R"(],"nodes":["node-uuid-0","node-uuid-1"],)" +
           R"("iv_name":"disk/0")" + size + optional + "," + common + "}";
  }
  // The two reservation strings appear together or not at all, while the MAC prefix and the
  // gateway vary on their own.
  std::string network(int i) {
    return R"({"name":)" + str(text("net", i)) + (flip() ? R"(,"mac_prefix":"aa:00:01")" : "") +
           R"(,"network":"10.)" + std::to_string(i % 250) + R"(.0.0/24")" +
           (flip() ? R"(,"gateway":"10.)" + std::to_string(i % 250) + R"(.0.1")" : "") +
           (flip() ? R"(,"reservations":"1100","ext_reservations":"0001")" : "") + R"(,"uuid":)" + key("net", i) +
           "," + stamps() + R"(,"serial_no":1,"tags":)" + tags() + "}";
  }
  std::string filter(int i) {
    // The last action is a list and the others are plain strings, so both JSON shapes are written.
    // The pick below must match these five entries.
    static const char* const kActions[] = {R"("ACCEPT")", R"("PAUSE")", R"("REJECT")", R"("CONTINUE")",
                                           R"(["RATE_LIMIT",3])"};
    return R"({"watermark":)" + std::to_string(pick(1000)) + R"(,"priority":)" + std::to_string(pick(5)) +
           R"(,"predicates":[)" + (flip() ? R"(["opcode",["==","OP_ID","OP_CLUSTER_VERIFY"]])" : "") +
           R"(],"action":)" + kActions[pick(5)] + R"(,"reason_trail":[["gnt:user",)" + str(text("why", i)) +
           R"(,1700000000000000000]],"uuid":)" + key("filter", i) + "}";
  }

  // Every draw moves this engine on, so adding or removing a pick or flip changes the shape of
  // what is drawn later from the same seed.
  std::mt19937_64 rng_;
};

TEST(ConfigText, StoredDocumentsStreamAsTheirJSONValue) {
  const std::string paths[] = {MIRDEX_TEST_DATA "/config/document.json",
                               MIRDEX_TEST_DATA "/config/document-shuffled.json",
                               MIRDEX_TEST_DATA "/configquery/config.json"};
  for (const auto& path : paths) {
    const ConfigData c = readDocument(fileText(path));
    // The direct writer and the path through a whole JSON value must agree byte for byte.
    EXPECT_EQ(encodeConfigData(c), encodeJSON(showJSON(c))) << path;
  }
  // The canonical text itself: the golden file is what the writer gives for it.
  std::string golden = fileText(MIRDEX_TEST_DATA "/config/document.json");
  while (!golden.empty() && golden.back() == '\n') golden.pop_back();
  // Comparing the two writers alone would still pass if both changed in the same way. This line
  // ties the output to stored bytes.
  EXPECT_EQ(encodeConfigData(readDocument(golden)), golden);
}

TEST(ConfigText, GeneratedDocumentsStreamAsTheirJSONValue) {
  int forthcoming = 0;
  for (uint64_t seed = 1; seed <= 12; ++seed) {
    DocumentGen gen(seed);
    // The sizes cycle through 6, 12, 18 and 0 objects of each kind, so seeds 4, 8 and 12 cover
    // documents with empty maps.
    const ConfigData c = readDocument(gen.document(static_cast<int>(seed % 4) * 6));
    const std::string streamed = encodeConfigData(c);
    // Stops at the first seed that differs, before the text is read back.
    ASSERT_EQ(streamed, encodeJSON(showJSON(c))) << "seed " << seed;
    // The streamed text reads back to the same document.
    EXPECT_EQ(readDocument(streamed), c) << "seed " << seed;
    // Counts instances only; forthcoming disks don't add to the total.
    for (const auto& [k, inst] : c.configInstances.fromContainer) forthcoming += isForthcoming(inst);
  }
  EXPECT_GT(forthcoming, 0);  // the forthcoming shapes were written too
}

TEST(ConfigText, AppendsAndSavesTheSameText) {
  DocumentGen gen(99);
  const ConfigData c = readDocument(gen.document(5));
  // The buffer starts non-empty to show that appending keeps what is already there.
  std::string out = "prefix:";
  appendConfigData(out, c);
  EXPECT_EQ(out, "prefix:" + encodeJSON(showJSON(c)));
  // The stream must receive exactly the encoded text, with no newline added at the end.
  std::ostringstream saved;
  saveConfig(saved, c);
  EXPECT_EQ(saved.str(), encodeJSON(showJSON(c)));
}

}  // namespace config_text_test
}  // namespace corvel
