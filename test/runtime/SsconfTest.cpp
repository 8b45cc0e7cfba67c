#include "Corvel/Ssconf.hpp"

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace corvel;

namespace {
class StoreDir {
 public:
  StoreDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "mirdex-ssconf-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~StoreDir() { std::filesystem::remove_all(path_); }
  void put(SSKey k, const std::string& text) const {
    std::ofstream(keyToFilename(path_, k), std::ios::binary) << text;
  }
  std::optional<std::string> dir() const { return path_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};
JSValue parse(const char* t) { return parseJSON(t).value(); }
}  // namespace

TEST(SsconfTest, ReadKeyFileDefaultsAndErrors) {
  StoreDir s;
  EXPECT_EQ(readKeyFile(s.dir(), std::string("2"), SSKey::SSPrimaryIpFamily).value(), "2");
  auto missing = readKeyFile(s.dir(), std::nullopt, SSKey::SSMasterNode);
  ASSERT_TRUE(missing.isBad());
  EXPECT_EQ(missing.error().rfind(s.path() + "/ssconf_master_node: openFile: does not exist", 0), 0u) << missing.error();
  s.put(SSKey::SSMasterNode, "");
  EXPECT_EQ(readKeyFile(s.dir(), std::nullopt, SSKey::SSMasterNode).value(), "");
  std::filesystem::create_directory(keyToFilename(s.path(), SSKey::SSClusterName));
  auto dir = readKeyFile(s.dir(), std::string("x"), SSKey::SSClusterName);
  ASSERT_TRUE(dir.isBad());
  EXPECT_NE(dir.error().find("inappropriate type"), std::string::npos);
}

TEST(SsconfTest, PermissionDeniedIsAFailureEvenWithADefault) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  StoreDir s;
  s.put(SSKey::SSMasterNode, "node1");
  ::chmod(keyToFilename(s.path(), SSKey::SSMasterNode).c_str(), 0);
  auto r = readKeyFile(s.dir(), std::string("d"), SSKey::SSMasterNode);
  ASSERT_TRUE(r.isBad());
  EXPECT_NE(r.error().find("permission denied"), std::string::npos);
}

TEST(SsconfTest, CharacterLimit) {
  StoreDir s;
  std::string e = "\xc3\xa9";  // one character, two bytes
  std::string exact;
  for (std::size_t i = 0; i < ssconfMaxChars; ++i) exact += (i % 2 ? e : std::string("a"));
  s.put(SSKey::SSNodeList, exact);
  EXPECT_EQ(readKeyFile(s.dir(), std::nullopt, SSKey::SSNodeList).value(), exact);
  s.put(SSKey::SSNodeList, exact + e);
  auto over = readKeyFile(s.dir(), std::nullopt, SSKey::SSNodeList);
  ASSERT_TRUE(over.isBad());
  EXPECT_NE(over.error().find("131072"), std::string::npos);
  s.put(SSKey::SSNodeList, std::string(200000, 'x'));
  EXPECT_TRUE(readKeyFile(s.dir(), std::nullopt, SSKey::SSNodeList).isBad());
}

TEST(SsconfTest, DefaultDirectoryFollowsTheRootPrefix) {
  StoreDir s;
  std::filesystem::create_directories(s.path() + "/var/lib/corvel");
  std::ofstream(s.path() + "/var/lib/corvel/ssconf_master_node") << "node9\n";
  ::setenv("CORVEL_ROOTDIR", s.path().c_str(), 1);
  EXPECT_EQ(getMasterNode().value(), "node9");
  ::setenv("CORVEL_ROOTDIR", (s.path() + "/elsewhere").c_str(), 1);
  EXPECT_TRUE(getMasterNode().isBad());
  ::unsetenv("CORVEL_ROOTDIR");
}

TEST(SsconfTest, PrimaryIPFamily) {
  struct Case {
    std::optional<std::string> file;
    std::optional<int> family;
    std::string error;
  };
  const Case cases[] = {
      {std::nullopt, AF_INET, ""},
      {"10\n", AF_INET6, ""},
      {"2", AF_INET, ""},
      // The shared number reader: hexadecimal literals too, like every other integer field.
      {"0x2", AF_INET, ""},
      {"0xA\n", AF_INET6, ""},
      {"4", std::nullopt, "Unknown af_family value: 4"},
      {"-1", std::nullopt, "Unknown af_family value: -1"},
      {"", std::nullopt, "Parsing af_family: cannot parse string ''"},
      {"2 3", std::nullopt, "Parsing af_family: leftover characters when parsing '2 3': ' 3'"},
  };
  for (const auto& c : cases) {
    StoreDir s;
    if (c.file) s.put(SSKey::SSPrimaryIpFamily, *c.file);
    auto r = getPrimaryIPFamily(s.dir());
    if (c.family)
      EXPECT_EQ(r.value(), *c.family) << c.file.value_or("<none>");
    else
      EXPECT_EQ(r.error(), c.error) << c.file.value_or("<none>");
  }
}

TEST(SsconfTest, NodesVmCapable) {
  struct Case {
    std::string text;
    std::vector<std::pair<std::string, bool>> pairs;
    std::string error;
  };
  const std::string kv = "Failed to parse key-value pair for Parsing node_vm_capable";
  const Case cases[] = {
      {"node1=True\nnode2=False\n", {{"node1", true}, {"node2", false}}, ""},
      {"node1=True\nnode2=False\n\n", {}, kv},
      {"node1\n", {}, kv},
      {"a=b=True\n", {}, kv},
      {"node1=yes\n", {}, "Parsing value of node_vm_capable: cannot parse string 'yes'"},
      {"node1=True \n", {}, "Parsing value of node_vm_capable: leftover characters when parsing 'True ': ' '"},
      {"node1\nnode2=yes\n", {}, kv},
      {"=False", {{"", false}}, ""},
      {"", {}, ""},
  };
  for (const auto& c : cases) {
    auto r = parseNodesVmCapable(c.text);
    if (c.error.empty())
      EXPECT_EQ(r.value(), c.pairs) << c.text;
    else
      EXPECT_EQ(r.error(), c.error) << c.text;
  }
  StoreDir s;
  s.put(SSKey::SSNodeVmCapable, "n=True\r\n");
  EXPECT_EQ(getNodesVmCapable(s.dir()).error(),
            "Parsing value of node_vm_capable: leftover characters when parsing 'True\r': '\r'");
}

TEST(SsconfTest, OtherReaders) {
  StoreDir s;
  s.put(SSKey::SSMasterNode, " node1 \n");
  EXPECT_EQ(getMasterNode(s.dir()).value(), " node1");
  s.put(SSKey::SSMasterCandidatesIps, "");
  EXPECT_TRUE(getMasterCandidatesIps(s.dir()).value().empty());
  s.put(SSKey::SSMasterCandidatesIps, "192.0.2.1\n192.0.2.2\n");
  EXPECT_EQ(getMasterCandidatesIps(s.dir()).value(), (std::vector<std::string>{"192.0.2.1", "192.0.2.2"}));
  s.put(SSKey::SSHypervisorList, "kvm\nxen-pvm\n");
  EXPECT_EQ(getHypervisorList(s.dir()).value(), (std::vector<Hypervisor>{Hypervisor::Kvm, Hypervisor::XenPvm}));
  EXPECT_TRUE(parseHypervisorList("").value().empty());
  EXPECT_EQ(parseHypervisorList("kvm \n").error(), "Invalid string value for type Hypervisor: \"kvm \"");
  s.put(SSKey::SSEnabledUserShutdown, "True\n");
  EXPECT_TRUE(getEnabledUserShutdown(s.dir()).value());
  EXPECT_EQ(parseEnabledUserShutdown("true").error(), "Parsing enabled_user_shutdown: cannot parse string 'true'");
  StoreDir empty;
  EXPECT_TRUE(getEnabledUserShutdown(empty.dir()).isBad());
}

TEST(SsconfTest, HypervisorParameterKeys) {
  for (auto h : enumAll<Hypervisor>())
    EXPECT_EQ(sSKeyToRaw(hvparamsSSKey(h)), "hvparams_" + hypervisorToRaw(h));
}

TEST(SsconfTest, JSONForm) {
  SSConf c;
  c.getSSConf[SSKey::SSMasterNode] = {"node1"};
  c.getSSConf[SSKey::SSClusterName] = {"c1"};
  EXPECT_EQ(encodeJSON(showJSON(c)), R"({"cluster_name":["c1"],"master_node":["node1"]})");
  EXPECT_EQ(encodeJSON(showJSON(emptySSConf())), "{}");
  EXPECT_EQ(readJSON<SSConf>(parse(R"({"cluster_name":["c1"],"master_node":["node1"]})")).value(), c);
  EXPECT_EQ(readJSON<SSConf>(parse("{}")).value(), emptySSConf());
  EXPECT_EQ(readJSON<SSConf>(parse(R"({"master_node":["a"],"master_node":["b"]})")).value().getSSConf.at(SSKey::SSMasterNode),
            std::vector<std::string>{"b"});
  struct Case {
    const char* json;
    const char* error;
  };
  const Case failures[] = {
      {R"({"master_node":["a"],"bogus":[]})", "Invalid string value for type SSKey: \"bogus\""},
      {R"({"master_node":"a"})", "key 'master_node': Unable to read list"},
      {R"({"master_node":[1]})", "key 'master_node': Unable to read String"},
      {"[]", "Failed to load container, expected object but got []"},
  };
  for (const auto& f : failures) EXPECT_EQ(readJSON<SSConf>(parse(f.json)).error(), f.error) << f.json;
  EXPECT_EQ(show(c), "SSConf {getSSConf = fromList [(SSClusterName,[\"c1\"]),(SSMasterNode,[\"node1\"])]}");
}
