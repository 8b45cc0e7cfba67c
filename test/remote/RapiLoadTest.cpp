// Loading a cluster from the remote HTTP interface: addresses, the assembly of the four documents,
// saved replies in a directory, and real transfers from nginx over plain HTTP and TLS.
#include <gtest/gtest.h>

#include <unistd.h>

#include "../support/Nginx.hpp"
#include "Corvel/Mirdex/Backend/Rapi.hpp"
#include "Corvel/Mirdex/Backend/Text.hpp"

#include "../support/Ratios.hpp"

namespace corvel::mirdex::rapi {
namespace {

using mirdex_test::Nginx;
using mirdex_test::TempDir;
using mirdex_test::TestCA;

const std::string kFixture = std::string(MIRDEX_TEST_DATA) + "/remote/rapi";

std::string fixture(const std::string& name) { return mirdex_test::readFile(kFixture + "/" + name); }

// Replaces the first occurrence only and returns the text unchanged if there is none. A
// replacement that no longer matches the fixture is thus silent here and shows up as a failed
// expectation in the calling test.
std::string subst(std::string s, const std::string& from, const std::string& to) {
  auto pos = s.find(from);
  if (pos != std::string::npos) s.replace(pos, from.size(), to);
  return s;
}

// The order is groups, nodes, instances, info. It is positional, and it is also the order in which
// the failure tests expect the documents to be examined.
ReplySet fixtureReplies() {
  return ReplySet{Ok(fixture("groups.json")), Ok(fixture("nodes.json")), Ok(fixture("instances.json")),
                  Ok(fixture("info.json"))};
}

TEST(RapiAddress, BaseUrl) {
  struct Case {
    std::string address;
    std::string base;
  };
  // An address without a colon gets the https scheme and port 5080. Any colon, be it from a port,
  // a scheme or an IPv6 address, leaves the text exactly as given, including a trailing slash.
  const Case cases[] = {
      {"cluster.example.com", "https://cluster.example.com:5080"},
      {"10.0.0.1", "https://10.0.0.1:5080"},
      {"cluster:8080", "cluster:8080"},
      {"http://cluster/", "http://cluster/"},
      {"FILE://dump", "FILE://dump"},
      {"::1", "::1"},
  };
  for (const auto& c : cases) EXPECT_EQ(remoteBaseUrl(c.address), c.base) << c.address;
}

TEST(RapiParse, AssemblesTheFixtureCluster) {
  auto r = parseData(fixtureReplies());
  ASSERT_TRUE(r.isOk()) << r.error();
  const ClusterData& cd = r.value();
  ASSERT_EQ(cd.cdGroups.size(), 1u);
  ASSERT_EQ(cd.cdNodes.size(), 3u);
  ASSERT_EQ(cd.cdInstances.size(), 2u);
  EXPECT_EQ(cd.cdTags, std::vector<std::string>{"ctag"});
  EXPECT_EQ(cd.cdIPolicy.iPolicyVcpuRatio, 4.0);
  // These references point into the result above, which therefore has to stay alive until the end
  // of the test. The indices follow the order of the nodes in the document.
  const Node& n1 = cd.cdNodes.at(0);
  const Node& n2 = cd.cdNodes.at(1);
  const Node& n3 = cd.cdNodes.at(2);
  EXPECT_EQ(n1.name, "node1.example.com");
  EXPECT_TRUE(n1.isMaster);
  EXPECT_FALSE(n2.isMaster);
  EXPECT_EQ(n1.idx, 0);
  EXPECT_EQ(n3.idx, 2);
  // Every node carries the default hypervisor, offline and drained ones too.
  for (const Node* n : {&n1, &n2, &n3}) EXPECT_EQ(n->hypervisor, std::optional<Hypervisor>(Hypervisor::Kvm));
  EXPECT_TRUE(n2.offline);
  // Both nodes are offline, but one has a total memory of 0 and the other keeps its 16384, so
  // being offline does not by itself clear the figures.
  EXPECT_EQ(n2.tMem, 0.0);
  EXPECT_TRUE(n3.offline);
  EXPECT_EQ(n3.tMem, 16384.0);
  const Instance& i1 = cd.cdInstances.at(0);
  EXPECT_EQ(i1.mem, 2048);
  EXPECT_EQ(i1.pNode, 0);
  // The document names nodes; the loaded instance holds their indices, here 0 for the first node
  // and 2 for the third.
  EXPECT_EQ(i1.sNode, 2);
  EXPECT_EQ(cd.cdInstances.at(1).mem, 512);
  EXPECT_EQ(cd.cdInstances.at(1).idx, 1);
}

TEST(RapiParse, FirstFailureInReadingOrder) {
  struct Case {
    std::string what;
    ReplySet replies;
    std::string error;
  };
  // A failure built by hand, so no transfer takes place. The text has to come through unchanged,
  // without a "Parsing ..." prefix.
  const Result<std::string> failed = Bad(std::string("Curl error for 'u', error CurlCouldntConnect"));
  // Returns a fresh set of good replies with one slot replaced: 0 groups, 1 nodes, 2 instances, 3
  // info. The other three stay good, so the error can come from the replaced slot alone.
  auto with = [&](int which, Result<std::string> r) {
    ReplySet s = fixtureReplies();
    Result<std::string>* slots[] = {&s.groups, &s.nodes, &s.instances, &s.info};
    *slots[which] = std::move(r);
    return s;
  };
  // Two faults at once: the groups arrived but have the wrong shape, and the nodes never arrived.
  // The groups' parse error must win, so transfer failures are not collected ahead of parsing.
  ReplySet groupsObjectNodesFailed = with(0, Ok(std::string("{}")));
  groupsObjectNodesFailed.nodes = failed;
  // The last two rows show that the master is matched by its exact full name: neither a difference
  // in case nor a missing domain is tolerated.
  const Case cases[] = {
      {"failed transfer unchanged", with(1, failed), failed.error()},
      {"groups as an object before the nodes' failure", groupsObjectNodesFailed, "Parsing group data: "},
      {"empty nodes body", with(1, Ok(std::string(""))), "Parsing node data: "},
      {"element not an object", with(2, Ok(std::string("[1]"))), "Parsing instance data: "},
      {"info not an object", with(3, Ok(std::string("[]"))), "Parsing cluster info: "},
      {"info without tags", with(3, Ok(std::string(R"({"master": "x", "ipolicy": {}})"))),
       R"(Parsing cluster data: key 'tags' not found, object contains only ["master","ipolicy"])"},
      {"master differing in case", with(3, Ok(subst(fixture("info.json"), "node1.example.com", "NODE1.example.com"))),
       "Master node NODE1.example.com unknown"},
      {"master without domain", with(3, Ok(subst(fixture("info.json"), "node1.example.com", "node1"))),
       "Master node node1 unknown"},
  };
  for (const auto& c : cases) {
    auto r = parseData(c.replies);
    ASSERT_TRUE(r.isBad()) << c.what;
    // Compares the beginning only, because the parse errors continue with details of the JSON
    // failure; rows with a complete message are checked over their full length.
    EXPECT_EQ(r.error().substr(0, c.error.size()), c.error) << c.what << ": " << r.error();
  }
}

// Empty arrays are valid documents and pass all three parsers. The load then stops at the last
// check, as the master named in the cluster info is not among zero nodes.
TEST(RapiParse, EmptyArraysFailOnTheMaster) {
  ReplySet s = fixtureReplies();
  s.groups = Ok(std::string("[]"));
  s.nodes = Ok(std::string("[]"));
  s.instances = Ok(std::string("[]"));
  auto r = parseData(s);
  ASSERT_TRUE(r.isBad());
  EXPECT_EQ(r.error(), "Master node node1.example.com unknown");
}

TEST(RapiParse, FiguresOutOfRange) {
  const std::string range = " is outside the accepted range -68719476736 to 68719476736";
  // The text to replace also picks the node, since just the first match changes: a free memory of
  // 20480 belongs to node1 and a total memory of 16384 to node3.
  auto nodes = [](const std::string& from, const std::string& to) {
    ReplySet s = fixtureReplies();
    s.nodes = Ok(subst(fixture("nodes.json"), from, to));
    return s;
  };
  auto instances = [](const std::string& from, const std::string& to) {
    ReplySet s = fixtureReplies();
    s.instances = Ok(subst(fixture("instances.json"), from, to));
    return s;
  };
  struct Case {
    ReplySet replies;
    std::string outcome;
  };
  // The bounds are plus and minus 2^36, both inclusive: -68719476736 loads, while 68719476737 is
  // refused. -9007199254740993 has no exact double, so its unchanged digits in the message show
  // that the integer was not rounded on the way. 1e19 exceeds a signed 64-bit integer and is
  // printed as a floating-point number.
  const Case cases[] = {
      {nodes(R"("mfree": 20480)", R"("mfree": 9223372036854775807)"),
       "remote interface: node 'node1.example.com': free memory 9223372036854775807" + range},
      // A node without total disk that holds a secondary.
      {nodes(R"("mfree": 8192,)", R"("mfree": 8192, "dfree": 9223372036854775807,)"),
       "remote interface: node 'node3.example.com': free disk 9223372036854775807" + range},
      {nodes(R"("ctotal": 8)", R"("ctotal": 1e19)"),
       "remote interface: node 'node1.example.com': total CPUs 1.0e19" + range},
      {nodes(R"("mtotal": 16384)", R"("mtotal": -9007199254740993)"),
       "remote interface: node 'node3.example.com': total memory -9007199254740993" + range},
      {nodes(R"("dtotal": 409600)", R"("dtotal": 68719476737)"),
       "remote interface: node 'node1.example.com': total disk 68719476737" + range},
      {instances(R"("oper_ram": 512)", R"("oper_ram": -9223372036854775808)"),
       "remote interface: instance 'inst2.example.com': memory -9223372036854775808" + range},
      {instances(R"("vcpus": 2)", R"("vcpus": 68719476737)"),
       "remote interface: instance 'inst1.example.com': vCPUs 68719476737" + range},
      {nodes(R"("mfree": 20480)", R"("mfree": -68719476736)"), "ok"},
  };
  for (const auto& c : cases) {
    auto r = parseData(c.replies);
    EXPECT_EQ(r.isOk() ? "ok" : r.error(), c.outcome);
  }
}

TEST(RapiParse, PolicyRatios) {
  for (const std::string& field : mirdex_test::kRatioFields) {
    // Has to match the fixture's spelling exactly, "4.0" for the vCPU ratio and "32.0" for the
    // others. If the fixture is rewritten, the replacement no longer takes effect and the original
    // ratio is tested.
    const std::string given = "\"" + field + "\": " + (field == "vcpu-ratio" ? "4.0" : "32.0");
    for (const auto& c : mirdex_test::kRatioCases) {
      const std::string set = "\"" + field + "\": " + c.written;
      for (bool ofGroup : {true, false}) {
        ReplySet s = fixtureReplies();
        if (ofGroup) {  // a second group, so that the refusal finds the number of its own entry
          const std::string groups = fixture("groups.json");
          // Cuts out what is between the outer brackets: for "[{x}]" the last bracket is at 4, so
          // 3 characters from position 1 give "{x}". The file must begin with its opening bracket
          // for this to hold.
          const std::string first = groups.substr(1, groups.rfind(']') - 1);
          // The copy needs its own uuid and name to count as another group; the ratio is then
          // changed in it alone, and the first group stays valid.
          const std::string second = subst(subst(subst(first, "uuid-g1", "uuid-g2"), R"("default")", R"("second")"),
                                           given, set);
          s.groups = Ok("[" + first + ", " + second + "]");
        } else {
          s.info = Ok(subst(fixture("info.json"), given, set));
        }
        auto r = parseData(s);
        const std::string what = field + " " + c.written + (ofGroup ? " of the group" : " of the cluster");
        // The accessor reads the policy that was changed: that of the group at index 1, the second
        // one, or the cluster's own. The error prefix is chosen by the same flag and has to name
        // the same owner.
        mirdex_test::expectRatioResult(
            r, [&](const ClusterData& cd) -> const IPolicy& { return ofGroup ? cd.cdGroups.at(1).iPolicy : cd.cdIPolicy; },
            std::string("remote interface: ") +
                (ofGroup ? "instance policy of node group 'second'" : "cluster instance policy") + ": ",
            field, c, what);
      }
    }
  }
}

// The working directory belongs to the whole process, so it is restored on leaving the scope, even
// when a fatal assertion returns early from the test. Nested objects unwind in reverse order, each
// going back to the directory it found.
class CurrentDir {
 public:
  explicit CurrentDir(const std::string& dir) {
    char buf[4096];
    // If the current directory cannot be determined, the root is remembered instead, so the
    // destructor still has a path to change to.
    saved_ = ::getcwd(buf, sizeof buf) ? buf : "/";
    // A non-fatal check, because gtest's fatal assertions return from the function and cannot be
    // used in a constructor.
    EXPECT_EQ(::chdir(dir.c_str()), 0);
  }
  ~CurrentDir() { (void)::chdir(saved_.c_str()); }

 private:
  std::string saved_;
};

TEST(RapiFiles, DirectoryForms) {
  TempDir tmp;
  for (const char* f : {"groups.json", "nodes.json", "instances.json", "info.json"})
    mirdex_test::writeFile(tmp / std::string("dump/") + f, fixture(f));
  // Declared after the temporary directory and so destroyed before it, which means the process has
  // left the directory by the time that object goes away.
  CurrentDir cd(tmp.path());
  // The same directory given as a relative path, with a trailing slash, and as an absolute path,
  // which makes three slashes after "file:".
  const std::string forms[] = {"file://dump", "file://dump/", "file://" + tmp.path() + "/dump"};
  for (const auto& address : forms) {
    auto r = loadData(RapiEnv{}, address);
    ASSERT_TRUE(r.isOk()) << address << ": " << r.error();
    EXPECT_EQ(r.value().cdNodes.size(), 3u);
  }
  CurrentDir inside(tmp / "dump");
  // Nothing follows the scheme, which means the current directory; the test therefore has to stand
  // inside the dump first.
  auto here = loadData(RapiEnv{}, "file://");
  ASSERT_TRUE(here.isOk()) << here.error();
  EXPECT_EQ(here.value().cdInstances.size(), 2u);
}

TEST(RapiFiles, UnreadableFileNamesItself) {
  TempDir tmp;
  mirdex_test::writeFile(tmp / "groups.json", "[]");
  // The first missing file does not stop the reading: the info slot is filled with its own error
  // as well. Which error the user sees is decided later, by parseData.
  ReplySet s = readReplyFiles("file://" + tmp.path());
  EXPECT_TRUE(s.groups.isOk());
  ASSERT_TRUE(s.nodes.isBad());
  EXPECT_NE(s.nodes.error().find(tmp / "nodes.json"), std::string::npos) << s.nodes.error();
  EXPECT_NE(s.nodes.error().find("does not exist"), std::string::npos) << s.nodes.error();
  EXPECT_TRUE(s.info.isBad());
  auto r = parseData(s);
  ASSERT_TRUE(r.isBad());
  // The empty groups document parses, so the nodes' error is the first one met, and it is passed
  // on without a prefix.
  EXPECT_EQ(r.error(), s.nodes.error());
}

// nginx serving the four documents over TLS with a certificate for 127.0.0.1 and one for another
// name, and over plain HTTP; one more plain listener lacks the instances document.
class RapiHttp : public ::testing::Test {
 protected:
  // Returns before anything is created if nginx is absent; the null server pointer then makes
  // SetUp fail each test with a clear message.
  static void SetUpTestSuite() {
    if (!Nginx::binary()) return;
    tmp_ = new TempDir();
    TempDir& t = *tmp_;
    // The files lose their ".json" ending to match the request paths. The "?bulk=1" of a request
    // is a query string, which nginx leaves out when it looks for a static file.
    for (const char* f : {"groups", "nodes", "instances"})
      mirdex_test::writeFile(t / "www/2/" + f, fixture(std::string(f) + ".json"));
    mirdex_test::writeFile(t / "www/2/info", fixture("info.json"));
    for (const char* f : {"groups", "nodes"}) mirdex_test::writeFile(t / "partial/2/" + f, fixture(std::string(f) + ".json"));
    mirdex_test::writeFile(t / "partial/2/info", fixture("info.json"));
    ca_ = new TestCA(t.path());
    // Both certificates come from the same authority, so the second can be refused for its name
    // alone, not for its issuer.
    auto [goodCrt, goodKey] = ca_->issue("good", "IP:127.0.0.1");
    auto [wrongCrt, wrongKey] = ca_->issue("wrong", "DNS:wrong.example");
    tls_ = mirdex_test::freePort();
    wrongTls_ = mirdex_test::freePort();
    plain_ = mirdex_test::freePort();
    partial_ = mirdex_test::freePort();
    // An empty tls text gives a plain listener; otherwise the listen line gets "ssl" and the
    // certificate lines go into the same server block. Each server also answers /moved with a
    // redirect to the info document.
    auto server = [](int port, const std::string& root, const std::string& tls) {
      return "  server {\n    listen 127.0.0.1:" + std::to_string(port) + (tls.empty() ? "" : " ssl") + ";\n" + tls +
             "    root " + root + ";\n    location /moved { return 301 /2/info; }\n  }\n";
    };
    auto tls = [](const std::string& crt, const std::string& key) {
      return "    ssl_certificate " + crt + ";\n    ssl_certificate_key " + key + ";\n";
    };
    nginx_ = new Nginx(t / "nginx",
                       server(tls_, t / "www", tls(goodCrt, goodKey)) +
                           server(wrongTls_, t / "www", tls(wrongCrt, wrongKey)) + server(plain_, t / "www", "") +
                           server(partial_, t / "partial", ""),
                       {{"127.0.0.1", tls_}, {"127.0.0.1", wrongTls_}, {"127.0.0.1", plain_}, {"127.0.0.1", partial_}});
  }
  static void TearDownTestSuite() {
    // The server is deleted first, as its certificates and document roots are in the temporary
    // directory, which goes last.
    delete nginx_;
    delete ca_;
    delete tmp_;
    nginx_ = nullptr;
    ca_ = nullptr;
    tmp_ = nullptr;
  }
  void SetUp() override {
    if (!nginx_) GTEST_FAIL() << "nginx is not installed; the transfer tests need a real web server";
  }
  static std::string url(int port, bool https = false) {
    return std::string(https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port);
  }
  // Trusts the test authority; a default environment does not, and one of the failure cases
  // depends on that difference.
  RapiEnv trusting() const { return RapiEnv{ca_->caCert()}; }

  static TempDir* tmp_;
  static TestCA* ca_;
  static Nginx* nginx_;
  static int tls_, wrongTls_, plain_, partial_;
};
TempDir* RapiHttp::tmp_ = nullptr;
TestCA* RapiHttp::ca_ = nullptr;
Nginx* RapiHttp::nginx_ = nullptr;
int RapiHttp::tls_ = 0;
int RapiHttp::wrongTls_ = 0;
int RapiHttp::plain_ = 0;
int RapiHttp::partial_ = 0;

TEST_F(RapiHttp, LoadsOverTlsAndPlainHttp) {
  for (const auto& address : {url(tls_, true), url(plain_)}) {
    auto r = loadData(trusting(), address);
    ASSERT_TRUE(r.isOk()) << address << ": " << r.error();
    // Compares serialised text with that of the same fixtures parsed directly, so the check covers
    // whatever the text format writes, and both transports must give the same cluster.
    EXPECT_EQ(text::serializeCluster(r.value()).value(),
              text::serializeCluster(parseData(fixtureReplies()).value()).value())
        << address;
  }
}

TEST_F(RapiHttp, FailedTransfers) {
  struct Case {
    std::string what;
    RapiEnv env;
    std::string url;
    std::string code;
  };
  // The file row points to a document that exists and uses an upper-case scheme, so the refusal
  // must be due to the protocol and not to a missing file. Likewise the ftp row uses a port where
  // a server is listening. The two certificate rows have different causes but share one error
  // code.
  const Case cases[] = {
      {"certificate for another name", trusting(), url(wrongTls_, true) + "/2/info", "CurlSSLCACert"},
      {"unknown authority", RapiEnv{}, url(tls_, true) + "/2/info", "CurlSSLCACert"},
      {"missing document", trusting(), url(partial_) + "/2/instances?bulk=1", "CurlHttpReturnedError"},
      {"nothing listening", trusting(), url(mirdex_test::freePort()) + "/2/info", "CurlCouldntConnect"},
      {"file scheme refused", trusting(), "FILE://" + kFixture + "/info.json", "CurlUnsupportedProtocol"},
      {"ftp refused", trusting(), "ftp://127.0.0.1:" + std::to_string(plain_) + "/x", "CurlUnsupportedProtocol"},
  };
  for (const auto& c : cases) {
    auto r = fetchUrl(c.env, c.url);
    ASSERT_TRUE(r.isBad()) << c.what;
    EXPECT_EQ(r.error(), "Curl error for '" + c.url + "', error " + c.code) << c.what;
  }
}

TEST_F(RapiHttp, ReplyBeyondTheCapIsRefused) {
  const std::string info = fixture("info.json");
  const std::string at = url(plain_) + "/2/info";
  struct Case {
    std::size_t cap;
    // The limit is inclusive: a reply of exactly the cap's size is delivered whole, one byte less
    // refuses it. A refused reply gives an error, never a shortened body.
    bool fits;
  } cases[] = {{info.size() - 1, false}, {info.size(), true}, {16, false}};
  for (const auto& c : cases) {
    // No authority is needed here, because the address is plain HTTP.
    auto r = fetchUrl(RapiEnv{std::nullopt, c.cap}, at);
    if (c.fits) {
      ASSERT_TRUE(r.isOk()) << c.cap << ": " << r.error();
      EXPECT_EQ(r.value(), info);
    } else {
      ASSERT_TRUE(r.isBad()) << c.cap;
      EXPECT_EQ(r.error(), "Reply from '" + at + "' is larger than " + std::to_string(c.cap) + " bytes");
    }
  }
}

TEST_F(RapiHttp, NotFoundDocumentAfterTheOthersWereFetched) {
  // The instances are missing on this server, yet the info document, which comes after them in the
  // set, is still fetched. The failure stays in its slot until parseData reaches it and returns it
  // unchanged.
  ReplySet s = fetchReplies(trusting(), url(partial_));
  EXPECT_TRUE(s.groups.isOk());
  EXPECT_TRUE(s.nodes.isOk());
  EXPECT_TRUE(s.info.isOk());
  auto r = parseData(s);
  ASSERT_TRUE(r.isBad());
  EXPECT_EQ(r.error(),
            "Curl error for '" + url(partial_) + "/2/instances?bulk=1', error CurlHttpReturnedError");
}

TEST_F(RapiHttp, RedirectIsNotFollowed) {
  auto r = fetchUrl(trusting(), url(plain_) + "/moved");
  // A 301 is below the HTTP error range, so the transfer counts as successful and its own short
  // body is returned. The info document contains a "master" key; its absence shows that the
  // redirect target was not loaded.
  ASSERT_TRUE(r.isOk()) << r.error();
  EXPECT_EQ(r.value().find("\"master\""), std::string::npos);
  // A trailing slash in the address doubles the one before "2", which nginx still serves.
  auto doubled = fetchReplies(trusting(), url(plain_) + "/");
  EXPECT_TRUE(doubled.info.isOk());
}

}  // namespace
}  // namespace corvel::mirdex::rapi
