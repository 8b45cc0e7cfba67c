// The nine procedures end to end: real HTTPS requests to nginx on loopback, which answers each
// procedure well on 127.0.0.1 and badly on 127.0.0.2 and records the bodies it was sent.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include "../support/Nginx.hpp"
#include "Corvel/Rpc/NodeInfo.hpp"
#include "../support/RpcPeer.hpp"

namespace corvel {
namespace {

using mirdex_test::TempDir;

struct Reply {
  std::string path, good, bad;
};

const Reply kReplies[] = {
    {"instance_info", R"([true,{"memory":512,"state":1,"vcpus":2,"time":37}])", "[true,null]"},
    {"all_instances_info", R"([true,{"a":{"memory":1,"state":0,"vcpus":1,"time":1}}])", "[true,[]]"},
    {"instance_console_info", R"([true,{"i":{"instance":"i","kind":"vnc","port":5900}}])", R"([true,{"i":5}])"},
    {"instance_list", R"([true,["a","b"]])", "[true,{}]"},
    {"node_info", R"([true,["id",[{"name":"vg","type":"lvm-vg","storage_free":1}],[]]])", R"([true,["id",[]]])"},
    {"version", "[true,2130000]", R"([true,"1"])"},
    {"storage_list", R"([true,[["vg",1024,true]]])", "[true,[1]]"},
    {"test_delay", "[true,null]", "[true,0]"},
    {"export_list", R"([true,["e1"]])", R"([false,"no exports here"])"},
};

bool canBind(const std::string& ip) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

class NodeInfoTransport : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!mirdex_test::Nginx::binary() || !mirdex_test::findProgram("openssl") || !canBind("127.0.0.2")) return;
    dir_ = new TempDir();
    const std::string d = dir_->path();
    auto openssl = mirdex_test::findProgram("openssl").value_or("openssl");
    mirdex_test::run({openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                      "-keyout", d + "/noded.key", "-out", d + "/noded.crt", "-days", "2", "-subj", "/CN=noded",
                      "-addext", "subjectAltName=IP:127.0.0.1,IP:127.0.0.2"},
                     d + "/openssl.log");
    mirdex_test::writeFile(d + "/noded.pem",
                           mirdex_test::readFile(d + "/noded.crt") + mirdex_test::readFile(d + "/noded.key"));
    port_ = mirdex_test::freePort();
    const int plain = mirdex_test::freePort();
    const std::string tls = "  ssl_certificate " + d + "/noded.crt;\n  ssl_certificate_key " + d +
                            "/noded.key;\n  ssl_client_certificate " + d + "/noded.crt;\n  ssl_verify_client on;\n";
    // The good node hands every request to a plain listener, so nginx reads and logs its body.
    std::string good = "server {\n  listen 127.0.0.1:" + std::to_string(port_) + " ssl;\n" + tls +
                       "  location / { access_log " + d + "/bodies.log bodies; proxy_pass http://127.0.0.1:" +
                       std::to_string(plain) + "; }\n}\n";
    std::string canned = "server {\n  listen 127.0.0.1:" + std::to_string(plain) + ";\n";
    std::string bad = "server {\n  listen 127.0.0.2:" + std::to_string(port_) + " ssl;\n" + tls;
    for (const auto& r : kReplies) {
      canned += "  location = /" + r.path + " { return 200 '" + r.good + "'; }\n";
      bad += "  location = /" + r.path + " { return 200 '" + r.bad + "'; }\n";
    }
    canned += "  location / { return 404; }\n}\n";
    bad += "  location / { return 404; }\n}\n";
    std::string servers = "log_format bodies escape=none '$uri $request_body';\n" + good + canned + bad;
    nginx_ = new mirdex_test::Nginx(d + "/nginx", servers,
                                    {{"127.0.0.1", port_}, {"127.0.0.1", plain}, {"127.0.0.2", port_}});
  }
  static void TearDownTestSuite() {
    delete nginx_;
    delete dir_;
    nginx_ = nullptr;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!nginx_) GTEST_FAIL() << "nginx, openssl or a second loopback address missing";
  }

  static RpcTransportEnv env() { return mirdex_test::loopbackRpcEnv(port_, dir_->path()); }

  static Node node(const std::string& name, const std::string& ip, bool offline = false) {
    return mirdex_test::rpcNode(name, ip, offline);
  }

  // The good node, the bad node and an offline node, in this order.
  template <class Call>
  static std::vector<std::string> ask(const Call& call) {
    testing::internal::CaptureStderr();
    auto r = executeRpcCall({node("good", "127.0.0.1"), node("bad", "127.0.0.2"), node("off", "127.0.0.1", true)},
                            call, env());
    testing::internal::GetCapturedStderr();
    std::vector<std::string> out;
    if (r.isBad()) return {r.error()};
    for (const auto& [n, o] : r.value())
      out.push_back(n.nodeName + ": " + (o.isOk() ? "ok " + encodeJSON(showJSON(o.value())) : show(o.error())));
    return out;
  }

  static inline TempDir* dir_ = nullptr;
  static inline mirdex_test::Nginx* nginx_ = nullptr;
  static inline int port_ = 0;
};

using Lines = std::vector<std::string>;
const std::string kOffline = "off: OfflineNodeError";

TEST_F(NodeInfoTransport, EveryProcedureGoodBadAndOffline) {
  EXPECT_EQ(ask(RpcCallInstanceInfo{"i", Hypervisor::Kvm}),
            (Lines{R"(good: ok {"inst_info":{"memory":512,"state":1,"vcpus":2,"time":37}})",
                   R"(bad: JsonDecodeError "Expected JSObject, got null")", kOffline}));
  EXPECT_EQ(ask(RpcCallAllInstancesInfo{{{Hypervisor::Kvm, HvParams{}}}}),
            (Lines{R"(good: ok {"instances":[["a",{"memory":1,"state":0,"vcpus":1,"time":1}]]})",
                   R"(bad: JsonDecodeError "Expected JSObject, got []")", kOffline}));
  EXPECT_EQ(ask(RpcCallInstanceConsoleInfo{{{"i", InstanceConsoleInfoParams{}}}}),
            (Lines{R"(good: ok {"instancesInfo":[["i",{"instance":"i","kind":"vnc","port":5900}]]})",
                   R"(bad: JsonDecodeError "Unable to read JSObject")", kOffline}));
  EXPECT_EQ(ask(RpcCallInstanceList{{Hypervisor::Kvm}}),
            (Lines{R"(good: ok {"instances":["a","b"]})", R"(bad: JsonDecodeError "Unable to read list")", kOffline}));
  EXPECT_EQ(ask(RpcCallNodeInfo{{SULvmVg("vg", true)}, {}}),
            (Lines{R"(good: ok {"boot_id":"id","storage_info":[{"name":"vg","type":"lvm-vg","storage_free":1}],"hv_info":[]})",
                   R"(bad: JsonDecodeError "Unable to read Triple")", kOffline}));
  // The version is asked of offline nodes too.
  EXPECT_EQ(ask(RpcCallVersion{}), (Lines{R"(good: ok {"version":2130000})", R"(bad: JsonDecodeError "Unable to read Int")",
                                          R"(off: ok {"version":2130000})"}));
  EXPECT_EQ(ask(RpcCallStorageList{StorageType::StorageLvmVg, {"a"}, "n", {StorageField::SFName, StorageField::SFSize}}),
            (Lines{R"(good: ok {"storage":[[["name","vg"],["size",1024]]]})",
                   R"(bad: JsonDecodeError "Unable to read list")", kOffline}));
  EXPECT_EQ(ask(RpcCallTestDelay{0.5}),
            (Lines{"good: ok null", R"(bad: JsonDecodeError "Unable to read RpcResultTestDelay")", kOffline}));
  EXPECT_EQ(ask(RpcCallExportList{}),
            (Lines{R"(good: ok {"exports":["e1"]})", R"(bad: RpcResultError "no exports here")", kOffline}));

  // What the good node was sent, one line per procedure.
  const std::string log = mirdex_test::readFile(dir_->path() + "/bodies.log");
  for (const std::string line :
       {R"(/instance_info ["i","kvm"])", R"(/all_instances_info [["kvm"],{"kvm":{}}])",
        R"(/instance_list [["kvm"]])", R"(/node_info [[["lvm-vg","vg",[true]]],[]])", "/version {}",
        R"(/storage_list ["lvm-vg",["a"],"n",["name","size"]])", "/test_delay [0.5]", "/export_list {}"})
    EXPECT_NE(log.find(line + "\n"), std::string::npos) << line << "\n" << log;
  EXPECT_NE(log.find(R"(/instance_console_info {"i":{"instance":)"), std::string::npos) << log;
}

}  // namespace
}  // namespace corvel
