/*
 * Sends real RPC calls over TLS to an nginx on the loopback address and checks what comes back for
 * each node. The fixture creates the certificates and starts one server for the whole suite; a
 * call's name selects a location there, and that location holds a canned reply or logs the request
 * body. ProbeCall returns the reply payload untouched, and outcomeText turns an outcome into one
 * string to compare. The tests cover reply errors, offline nodes, certificate choice, kept
 * connections, connection failures and the exact bytes sent. The connections may outlive a call,
 * so the tests about them rely on the order of their own steps.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "../support/Nginx.hpp"
#include "Corvel/Rpc.hpp"
#include "Corvel/Rpc/JobQueue.hpp"
#include "Corvel/Rpc/Master.hpp"
#include "Corvel/Rpc/Ssconf.hpp"
#include "Corvel/Rpc/Upload.hpp"
#include "../support/RpcPeer.hpp"

namespace corvel {

// A test-only procedure whose reply payload is handed back as it is.
struct ProbeCall {
  // Serves as the procedure's name and so as the URL path: ProbeCall{"ok"} is answered by the
  // server's /ok location.
  std::string path;
  int64_t timeout = 10;
  bool acceptOffline = false;
  // Sent word for word, because the traits below define data; no ArrayObject is needed for this
  // type.
  std::string body = "[]";
};
template <>
struct RpcCallTraits<ProbeCall> {
  using Result = JSValue;
  static std::string name(const ProbeCall& c) { return c.path; }
  static int64_t timeout(const ProbeCall& c) { return c.timeout; }
  static bool acceptOffline(const ProbeCall& c) { return c.acceptOffline; }
  static std::string data(const ProbeCall& c) { return c.body; }
  // Only the payload arrives here, after the success flag has been taken off, so [true,null] ends
  // up as null.
  static RpcOutcome<JSValue> fill(const ProbeCall&, const JSValue& payload) { return Ok(payload); }
};

namespace {

using mirdex_test::TempDir;

bool haveIpv6Loopback() {
  int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  // A kernel without IPv6 already fails here, and then there is no descriptor to close.
  if (fd < 0) return false;
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  // A socket can be created even where ::1 is not configured, so the bind decides. The port was
  // left at zero, which lets the kernel pick a free one and rules out a clash with a running
  // service.
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Self-signed certificate and key in one PEM file, as the node daemon keeps it.
void makeSelfSigned(const std::string& dir, const std::string& stem) {
  auto openssl = mirdex_test::findProgram("openssl").value_or("openssl");
  // The -nodes option leaves the key without a passphrase, so that it can be loaded without a
  // prompt. The common name is the stem, and it is what the /dn location later reports as the
  // client's subject.
  mirdex_test::run({openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", dir + "/" + stem + ".key", "-out", dir + "/" + stem + ".crt", "-days", "2", "-subj",
                    "/CN=" + stem, "-addext", "subjectAltName=IP:127.0.0.1,IP:::1"},
                   dir + "/openssl.log");
  // The joined file can serve as certificate and as key. The separate .crt and .key files stay,
  // since the nginx configuration names them one by one.
  mirdex_test::writeFile(dir + "/" + stem + ".pem", mirdex_test::readFile(dir + "/" + stem + ".crt") +
                                                        mirdex_test::readFile(dir + "/" + stem + ".key"));
}

class Transport : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Returning early leaves nginx_ null, which SetUp turns into a failure of each test in the
    // suite.
    if (!mirdex_test::Nginx::binary() || !mirdex_test::findProgram("openssl")) return;
    dir_ = new TempDir();
    const std::string d = dir_->path();
    makeSelfSigned(d, "noded");
    makeSelfSigned(d, "client");
    // This certificate is left out of clients.crt, so the server refuses it as a client, and it
    // did not sign the server's own certificate either.
    makeSelfSigned(d, "stranger");
    // The node's certificate is listed beside the client's because a sender without a client
    // certificate file presents the node's certificate instead.
    mirdex_test::writeFile(d + "/clients.crt",
                           mirdex_test::readFile(d + "/noded.crt") + mirdex_test::readFile(d + "/client.crt"));
    port_ = mirdex_test::freePort();
    ipv6_ = haveIpv6Loopback();
    std::string listen = "  listen 127.0.0.1:" + std::to_string(port_) + " ssl;\n";
    // Added only where ::1 can be bound, because nginx does not start when it cannot bind one of
    // its listen addresses.
    if (ipv6_) listen += "  listen [::1]:" + std::to_string(port_) + " ssl;\n";
    // Most locations return a fixed [flag,payload] text, with nginx filling in $ssl_client_s_dn
    // and $connection per request. Because ssl_verify_client is on, a request without an accepted
    // certificate gets an HTTP error instead of the location's reply. The two locations that log
    // bodies use proxy_pass, since $request_body is only filled when nginx reads the body to pass
    // it on.
    std::string servers =
        "log_format bodies '$uri $request_body';\n"
        "server {\n" + listen +
        "  ssl_certificate " + d + "/noded.crt;\n  ssl_certificate_key " + d + "/noded.key;\n"
        "  ssl_client_certificate " + d + "/clients.crt;\n  ssl_verify_client on;\n"
        "  location = /dn { return 200 '[true,\"$ssl_client_s_dn\"]'; }\n"
        "  location = /connection { return 200 '[true,\"$connection\"]'; }\n"
        "  location = /ok { return 200 '[true,{\"a\":[1,2]}]'; }\n"
        "  location = /fail_text { return 200 '[false,\"m\"]'; }\n"
        "  location = /fail_object { return 200 '[false,{\"k\":1}]'; }\n"
        "  location = /number_flag { return 200 '[1,2]'; }\n"
        "  location = /single { return 200 '[true]'; }\n"
        "  location = /object { return 200 '{}'; }\n"
        "  location = /empty { return 200 ''; }\n"
        "  location = /master_node_name { return 200 '[true,\"m\"]'; }\n"
        "  location = /jobqueue_rename { return 200 '[true,[null,null]]'; }\n"
        "  location = /body { access_log " + d + "/bodies.log bodies; proxy_pass http://127.0.0.1:" +
        std::to_string(port_ + 0) + "/never; }\n"
        "  location = /upload_file_single { access_log " + d + "/uploads.log bodies; proxy_pass http://127.0.0.1:" +
        std::to_string(port_) + "/never; }\n"
        "  location = /write_ssconf_files { return 200 '[true,{}]'; }\n"
        "  location = /node_activate_master_ip { return 200 '[true,null]'; }\n"
        "  location / { return 404; }\n"
        "}\n";
    // The body location hands the request to a plain listener so that nginx reads the body.
    int plain = mirdex_test::freePort();
    // The /never addresses above are placeholders, written before the plain listener's port was
    // chosen. They are replaced by its real address here.
    const std::string never = "http://127.0.0.1:" + std::to_string(port_) + "/never";
    // Searches from the start each time. It ends because the replacement contains /sink and so
    // cannot match again.
    for (std::size_t at; (at = servers.find(never)) != std::string::npos;)
      servers.replace(at, never.size(), "http://127.0.0.1:" + std::to_string(plain) + "/sink");
    // The plain listener answers [true,null] whatever the path, so /body and /upload_file_single
    // both give a null payload.
    servers += "server {\n  listen 127.0.0.1:" + std::to_string(plain) +
               ";\n  location / { return 200 '[true,null]'; }\n}\n";
    std::vector<std::pair<std::string, int>> listens = {{"127.0.0.1", port_}, {"127.0.0.1", plain}};
    nginx_ = new mirdex_test::Nginx(d + "/nginx", servers, listens);
  }
  static void TearDownTestSuite() {
    // The server goes before the directory that holds its configuration, certificates and logs.
    // Both pointers may be null after an early return from the set-up, and deleting null does
    // nothing.
    delete nginx_;
    delete dir_;
    nginx_ = nullptr;
    dir_ = nullptr;
  }
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test uses the null dir_.
    if (!nginx_) GTEST_FAIL() << "nginx or openssl missing";
  }

  static RpcTransportEnv env(bool withClientCert = false, int port = 0) {
    // Port 0 selects the suite's own server. No file named missing.pem is created, so without a
    // client certificate the sender has to fall back.
    return mirdex_test::loopbackRpcEnv(port ? port : port_, dir_->path(), withClientCert ? "client.pem" : "missing.pem");
  }

  static Node node(const std::string& name, const std::string& ip, bool offline = false) {
    return mirdex_test::rpcNode(name, ip, offline);
  }

  static inline TempDir* dir_ = nullptr;
  static inline mirdex_test::Nginx* nginx_ = nullptr;
  static inline int port_ = 0;
  static inline bool ipv6_ = false;
};

// Gives success and failure one comparable form, such as: ok {"a":[1,2]} for a value, or the debug
// form for an error.
std::string outcomeText(const RpcOutcome<JSValue>& o) {
  return o.isOk() ? "ok " + encodeJSON(o.value()) : show(o.error());
}

// The node daemon certificate is the only authority: libcurl's built-in certificate directory
// would also let any system-trusted certificate through, and host names are not checked.
TEST(RequestOptions, PinTheNodeCertificateAndBoundTheTimeOut) {
  struct Case {
    int64_t timeout;
    long sent;
  };
  // Limits below one second are raised to 1, as libcurl takes 0 to mean no limit at all. The
  // largest request, 2 to the power 40, is cut to 4294967295, which is 2 to the power 32 less 1.
  const Case cases[] = {{0, 1}, {-3, 1}, {1, 1}, {900, 900}, {int64_t{1} << 40, 4294967295L}};
  for (const Case& c : cases) {
    auto opts = rpcRequestOptions("[]", c.timeout, "/c/client.pem", "/c/noded.pem");
    auto value = [&](CURLoption o) {
      // A missing option is recorded as a failure and answered with -1, so the end iterator is
      // never dereferenced.
      auto it = std::find_if(opts.begin(), opts.end(), [o](const EasyOption& e) { return e.option == o; });
      EXPECT_NE(it, opts.end()) << o;
      return it == opts.end() ? EasyOption{o, -1L}.value : it->value;
    };
    EXPECT_EQ(value(CURLOPT_TIMEOUT), EasyOption::Value(c.sent)) << c.timeout;
    EXPECT_EQ(value(CURLOPT_CAINFO), EasyOption::Value(std::string("/c/noded.pem")));
    EXPECT_EQ(value(CURLOPT_CAPATH), EasyOption::Value(nullptr));
    EXPECT_EQ(value(CURLOPT_SSLCERT), EasyOption::Value(std::string("/c/client.pem")));
    EXPECT_EQ(value(CURLOPT_SSLKEY), EasyOption::Value(std::string("/c/client.pem")));
    EXPECT_EQ(value(CURLOPT_SSL_VERIFYPEER), EasyOption::Value(1L));
    EXPECT_EQ(opts.front(), (EasyOption{CURLOPT_POSTFIELDS, std::string("[]")}));
  }
}

TEST_F(Transport, RepliesBecomeResultsOrErrors) {
  struct Case {
    std::string path;
    std::string expected;  // outcome text, or its prefix when ending in "*"
  };
  // A reply has to be a pair whose first part is a Boolean: [1,2] fails on the flag, [true] and {}
  // fail as pairs. A failure flag with an object is a decode error, as only a string counts as the
  // remote message. The 404 for "nowhere" surfaces as a curl error.
  const Case cases[] = {
      {"ok", "ok {\"a\":[1,2]}"},
      {"fail_text", "RpcResultError \"m\""},
      {"fail_object", "JsonDecodeError \"{\\\"k\\\": 1}\""},
      {"number_flag", "JsonDecodeError \"Unable to read Bool\""},
      {"single", "JsonDecodeError \"Unable to read Pair\""},
      {"object", "JsonDecodeError \"Unable to read Pair\""},
      {"empty", "JsonDecodeError *"},
      {"nowhere", "CurlLayerError \"code: CurlHttpReturnedError, explanation: *"},
  };
  std::vector<std::pair<Node, ProbeCall>> calls;
  // The calls go out as one batch, each node named after its path, so that results and log lines
  // can be matched to their rows.
  for (const auto& c : cases) calls.push_back({node(c.path, "127.0.0.1"), ProbeCall{c.path}});
  testing::internal::CaptureStderr();
  auto r = executeRpcCalls(calls, env());
  std::string log = testing::internal::GetCapturedStderr();
  // The outer result concerns the batch as a whole. A single node's failure sits inside the value
  // and leaves the batch successful.
  ASSERT_TRUE(r.isOk()) << r.error();
  ASSERT_EQ(r.value().size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& [n, outcome] = r.value()[i];
    EXPECT_EQ(n.nodeName, cases[i].path);
    std::string got = outcomeText(outcome);
    const std::string& want = cases[i].expected;
    // The star is cut off before comparing: "JsonDecodeError *" has 17 characters, so the first
    // 16, up to and including the space, must match.
    if (want.ends_with("*"))
      EXPECT_TRUE(got.starts_with(want.substr(0, want.size() - 1))) << cases[i].path << ": " << got;
    else
      EXPECT_EQ(got, want) << cases[i].path;
  }
  // Every failure but none of the successes is logged.
  EXPECT_EQ(log.find("nodeName = \"ok\""), std::string::npos);
  EXPECT_NE(log.find("Error in the RPC HTTP reply from 'Node {nodeName = \"fail_text\""), std::string::npos) << log;
}

TEST_F(Transport, OfflineNodesKeepTheirPlaces) {
  // The offline nodes have the same reachable address as the online one, so OfflineNodeError can
  // only come from the flag and not from a failed connection.
  std::vector<Node> nodes = {node("off1", "127.0.0.1", true), node("on", "127.0.0.1"),
                             node("off2", "127.0.0.1", true)};
  testing::internal::CaptureStderr();
  auto r = executeRpcCall(nodes, ProbeCall{"ok"}, env());
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.isOk());
  EXPECT_EQ(outcomeText(r.value()[0].second), "OfflineNodeError");
  EXPECT_EQ(outcomeText(r.value()[1].second), "ok {\"a\":[1,2]}");
  EXPECT_EQ(outcomeText(r.value()[2].second), "OfflineNodeError");
  EXPECT_LT(log.find("off1"), log.find("off2"));
  // A call that accepts offline nodes reaches them.
  auto all = executeRpcCall(nodes, ProbeCall{"ok", 10, true}, env());
  for (const auto& [n, o] : all.value()) EXPECT_TRUE(o.isOk()) << n.nodeName;

  testing::internal::CaptureStderr();
  // No nodes is a success with an empty result, and nothing is logged.
  auto none = executeRpcCall(std::vector<Node>{}, ProbeCall{"ok"}, env());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(none.isOk());
  EXPECT_TRUE(none.value().empty());
}

TEST_F(Transport, ClientCertificateFileOrNodeCertificate) {
  // The /dn location echoes the subject of the certificate that was presented, so the reply itself
  // shows which file was used.
  auto withClient = executeRpcCall({node("a", "127.0.0.1")}, ProbeCall{"dn"}, env(true));
  EXPECT_EQ(outcomeText(withClient.value()[0].second), "ok \"CN=client\"");
  auto without = executeRpcCall({node("a", "127.0.0.1")}, ProbeCall{"dn"}, env(false));
  EXPECT_EQ(outcomeText(without.value()[0].second), "ok \"CN=noded\"");
  // A directory in the client certificate's place counts as missing.
  auto e = env();
  std::string d = dir_->path();
  std::filesystem::create_directories(d + "/client-dir.pem");
  e.clientCertFile = [d] { return d + "/client-dir.pem"; };
  auto dirCase = executeRpcCall({node("a", "127.0.0.1")}, ProbeCall{"dn"}, e);
  EXPECT_EQ(outcomeText(dirCase.value()[0].second), "ok \"CN=noded\"");
}

// Kept connections save handshakes, never checks: each step runs after the previous ones left
// their connections open.
TEST_F(Transport, KeptConnectionsPassTheSameChecksAsNewOnes) {
  const std::string d = dir_->path();
  auto withFiles = [](const std::string& cert, const std::string& client) {
    RpcTransportEnv e = env();
    // The strings are captured by value, because the environment keeps these functions and calls
    // them after this lambda has returned.
    e.certFile = [cert] { return cert; };
    e.clientCertFile = [client] { return client; };
    return e;
  };
  // The pinned certificate is renewed in place, as a cluster's certificate renewal does.
  const std::string pinned = d + "/pinned.pem";
  auto renew = [&](const std::string& from) {
    // The new file is written beside the old one and renamed over it. A rename within one
    // directory is atomic, so a reader sees the whole old file or the whole new one, never a
    // half-written mix.
    mirdex_test::writeFile(pinned + ".new", mirdex_test::readFile(from));
    std::filesystem::rename(pinned + ".new", pinned);
  };
  renew(d + "/noded.pem");
  struct Step {
    std::string what;
    std::string cert, client;
    std::string renewFrom;  // replaces the pinned file first, when given
    std::string expected;   // outcome text, or its prefix when ending in "*"
  };
  // The order matters. The first step leaves a good connection behind, and the next two change the
  // authority or the client certificate for the same address; both must fail although that
  // connection could have answered. The fifth step keeps both paths and changes only what the
  // pinned file contains. The good steps in between show that a failure does not stick.
  const Step steps[] = {
      {"pinned", pinned, d + "/client.pem", "", "ok \"CN=client\""},
      {"other authority", d + "/stranger.pem", d + "/client.pem", "", "CurlLayerError \"code: CurlSSLCACert, *"},
      {"untrusted client", pinned, d + "/stranger.pem", "", "CurlLayerError \"code: CurlHttpReturnedError, *"},
      {"pinned again", pinned, d + "/client.pem", "", "ok \"CN=client\""},
      {"renewed to a stranger", pinned, d + "/client.pem", d + "/stranger.pem", "CurlLayerError \"code: CurlSSLCACert, *"},
      {"renewed back", pinned, d + "/client.pem", d + "/noded.pem", "ok \"CN=client\""},
  };
  for (const Step& s : steps) {
    if (!s.renewFrom.empty()) renew(s.renewFrom);
    // Some steps are meant to fail, so their log lines are captured and dropped to keep the test
    // output readable.
    testing::internal::CaptureStderr();
    auto r = executeRpcCall({node("a", "127.0.0.1")}, ProbeCall{"dn"}, withFiles(s.cert, s.client));
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r.isOk()) << s.what;
    std::string got = outcomeText(r.value()[0].second);
    if (s.expected.ends_with("*"))
      EXPECT_TRUE(got.starts_with(s.expected.substr(0, s.expected.size() - 1))) << s.what << ": " << got;
    else
      EXPECT_EQ(got, s.expected) << s.what;
  }
}

// nginx numbers its connections: a kept one answers with the same number.
TEST_F(Transport, ConnectionsAreKeptUntilDroppedOrTheCertificateChanges) {
  const std::string d = dir_->path();
  const std::string pinned = d + "/kept.pem";
  // Works on a copy, so that replacing it leaves noded.pem alone for the other tests.
  mirdex_test::writeFile(pinned, mirdex_test::readFile(d + "/noded.pem"));
  RpcTransportEnv e = env(true);
  e.certFile = [pinned] { return pinned; };
  auto connection = [&] {
    auto r = executeRpcCall({node("a", "127.0.0.1")}, ProbeCall{"connection"}, e);
    EXPECT_TRUE(r.isOk() && r.value()[0].second.isOk());
    // Returns an empty string after a failure instead of asking a failed outcome for its value;
    // the check above has already reported it.
    return r.isOk() && r.value()[0].second.isOk() ? r.value()[0].second.value().asString() : std::string();
  };
  std::string first = connection();
  EXPECT_EQ(connection(), first);
  // After the drop the next request must open a new connection, and nginx gives that one another
  // number.
  dropRpcConnections();
  std::string afterDrop = connection();
  EXPECT_NE(afterDrop, first);
  // The same bytes written anew still count as a renewal.
  mirdex_test::writeFile(pinned + ".new", mirdex_test::readFile(pinned));
  std::filesystem::rename(pinned + ".new", pinned);
  std::string afterRenewal = connection();
  EXPECT_NE(afterRenewal, afterDrop);
  // A renewal costs one new connection, not one per call: the connection opened after it is kept
  // like the first.
  EXPECT_EQ(connection(), afterRenewal);
}

TEST_F(Transport, Ipv6AddressesGoInBrackets) {
  if (!ipv6_) GTEST_SKIP() << "no IPv6 loopback";
  // Without brackets the colons of ::1 could not be told from the one before the port.
  auto r = executeRpcCall({node("six", "::1")}, ProbeCall{"ok"}, env());
  EXPECT_EQ(outcomeText(r.value()[0].second), "ok {\"a\":[1,2]}");
}

TEST_F(Transport, ConnectFailuresTimeOutsAndBadHosts) {
  // Nothing is listening on this port, so a connection to it is refused at once.
  int refused = mirdex_test::freePort();
  // A listener that accepts connections at the kernel level but never answers.
  int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still zero, so the kernel picks one; getsockname reads it back below.
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The kernel completes connections up to the backlog although accept is never called. The client
  // therefore connects, starts its TLS handshake and waits for an answer that does not come.
  ASSERT_EQ(::listen(silent, 4), 0);
  socklen_t len = sizeof a;
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&a), &len);
  int silentPort = ntohs(a.sin_port);

  testing::internal::CaptureStderr();
  auto down = executeRpcCall({node("a", "127.0.0.1")}, ProbeCall{"ok"}, env(false, refused));
  // A time-out of 0 still ends after one second, not never.
  auto slow = executeRpcCall({node("a", "127.0.0.1")}, ProbeCall{"ok", 0}, env(false, silentPort));
  // Pasted into a URL, the slash in the first address would end the host and the question mark
  // would turn the port and call name into a query. That address and the empty one must both be
  // reported as malformed.
  auto bad = executeRpcCall({node("x", "127.0.0.1/evil?"), node("y", "")}, ProbeCall{"ok"}, env());
  testing::internal::GetCapturedStderr();
  ::close(silent);
  EXPECT_TRUE(outcomeText(down.value()[0].second)
                  .starts_with("CurlLayerError \"code: CurlCouldntConnect, explanation: "))
      << outcomeText(down.value()[0].second);
  EXPECT_TRUE(outcomeText(slow.value()[0].second)
                  .starts_with("CurlLayerError \"code: CurlOperationTimeout, explanation: "))
      << outcomeText(slow.value()[0].second);
  for (const auto& [n, o] : bad.value())
    EXPECT_TRUE(outcomeText(o).starts_with("CurlLayerError \"code: CurlUrlMalformat, explanation: "))
        << outcomeText(o);
}

TEST_F(Transport, OneBodyForAllNodesAndOwnBodiesPerCall) {
  std::string log = dir_->path() + "/bodies.log";
  auto countLines = [&] {
    std::string s = mirdex_test::readFile(log);
    return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n'));
  };
  // Log lines are counted from here on, so that only the requests of this test matter.
  std::size_t before = countLines();
  std::vector<Node> three = {node("a", "127.0.0.1"), node("b", "127.0.0.1"), node("c", "127.0.0.1")};
  auto r = executeRpcCall(three, ProbeCall{"body", 10, false, "[\"same\"]"}, env());
  for (const auto& [n, o] : r.value()) EXPECT_EQ(outcomeText(o), "ok null");
  // Here each node comes with its own call, so the two bodies must stay with their requests and
  // not be shared.
  auto r2 = executeRpcCalls(std::vector<std::pair<Node, ProbeCall>>{{three[0], ProbeCall{"body", 10, false, "[1]"}},
                                                                    {three[1], ProbeCall{"body", 10, false, "[2]"}}},
                            env());
  for (const auto& [n, o] : r2.value()) EXPECT_EQ(outcomeText(o), "ok null");
  // nginx writes its log line once the request is done; give it a bounded number of looks.
  for (int i = 0; i < 500 && countLines() < before + 5; ++i) mirdex_test::pause(10);
  std::string s = mirdex_test::readFile(log);
  // Three requests from the shared call and two from the separate ones make five. An exact match
  // also catches a request sent twice.
  EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), static_cast<long>(before + 5)) << s;
  // In its log nginx writes a double quote as \x22, hence the search text. After each hit the
  // position moves on by one, so the loop cannot find the same place twice.
  std::size_t same = 0, pos = 0;
  while ((pos = s.find("/body [\\x22same\\x22]", pos)) != std::string::npos) ++same, ++pos;
  EXPECT_EQ(same, 3u) << s;
  EXPECT_NE(s.find("/body [1]"), std::string::npos) << s;
  EXPECT_NE(s.find("/body [2]"), std::string::npos) << s;
}

TEST_F(Transport, JobQueueRenameThroughTheTransport) {
  testing::internal::CaptureStderr();
  // The canned payload is [null,null], and the call carries two renames. The second node is
  // offline and must keep its place with its own error.
  auto r = executeRpcCall({node("a", "127.0.0.1"), node("b", "127.0.0.1", true)},
                          RpcCallJobqueueRename{{{"x", "y"}, {"z", "w"}}}, env());
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.isOk());
  EXPECT_TRUE(r.value()[0].second.isOk());
  EXPECT_EQ(r.value()[1].second.error(), RpcError::offlineNodeError());
  // The master's name is asked of offline nodes too.
  auto m = executeRpcCall({node("off", "127.0.0.1", true)}, RpcCallMasterNodeName{}, env());
  ASSERT_TRUE(m.isOk());
  ASSERT_TRUE(m.value()[0].second.isOk());
  EXPECT_EQ(m.value()[0].second.value().rpcResultMasterNodeNameMaster, "m");
}

TEST_F(Transport, UploadSsconfAndMasterIpCalls) {
  std::vector<Node> nodes = {node("on", "127.0.0.1"), node("off", "127.0.0.1", true)};
  // The inputs are chosen for their awkward bytes: quotes in the name, and a content of 00 FF C3
  // A9. The length 4 is given because the leading zero byte would otherwise end the string. The
  // second part of a ClockTime counts picoseconds, so 250000000000 is a quarter of a second and
  // the time reads 1.25.
  RpcCallUploadFile upload{"/srv/x \"q\"", packCompressed(std::string("\0\xff\xc3\xa9", 4)), 420, "root", "root",
                           ClockTime{1, 250000000000}, ClockTime{2, 0}};
  testing::internal::CaptureStderr();
  auto up = executeRpcCall(nodes, upload, env());
  // The server answers this call with {} as payload. The transfer succeeds, but the call accepts
  // only null, so the error arises when the payload is converted and is logged like a transport
  // failure.
  auto ss = executeRpcCall(nodes, RpcCallWriteSsconfFiles{SSConf{}}, env());
  auto ip = executeRpcCall(
      nodes, RpcCallNodeActivateMasterIp{MasterNetworkParameters{"u", "192.0.2.1", 24, "eth0", IpFamily::IpFamilyV4}, false},
      env());
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(up.isOk() && ss.isOk() && ip.isOk());
  EXPECT_TRUE(up.value()[0].second.isOk());
  EXPECT_EQ(ss.value()[0].second.error(), RpcError::jsonDecodeError("Expected JSNull, got {}"));
  EXPECT_TRUE(ip.value()[0].second.isOk());
  EXPECT_EQ(up.value()[1].second.error(), RpcError::offlineNodeError());
  EXPECT_EQ(ss.value()[1].second.error(), RpcError::offlineNodeError());
  EXPECT_EQ(ip.value()[1].second.error(), RpcError::offlineNodeError());
  EXPECT_NE(log.find("JsonDecodeError \"Expected JSNull, got {}\""), std::string::npos) << log;

  // What the node received is the body built from the call, byte for byte (nginx logs the bytes
  // that need it as \xHH).
  std::string uploads = dir_->path() + "/uploads.log";
  for (int i = 0; i < 500 && mirdex_test::readFile(uploads).find('\n') == std::string::npos; ++i) mirdex_test::pause(10);
  std::string line = mirdex_test::readFile(uploads);
  // The cuts below rely on this prefix, so the test stops when it is missing.
  ASSERT_TRUE(line.starts_with("/upload_file_single ")) << line;
  line = line.substr(std::string("/upload_file_single ").size());
  line = line.substr(0, line.find('\n'));
  std::string received;
  for (std::size_t i = 0; i < line.size(); ++i) {
    // Turns the four characters \xHH back into one byte: \x22 gives 34, the double quote. The
    // bound makes sure that two digits follow. A backslash in the body cannot be mistaken for an
    // escape, since nginx logs it as \x5C.
    if (line.compare(i, 2, "\\x") == 0 && i + 3 < line.size()) {
      received.push_back(static_cast<char>(std::stoi(line.substr(i + 2, 2), nullptr, 16)));
      // Together with the loop's own step this passes over all four characters.
      i += 3;
    } else {
      received.push_back(line[i]);
    }
  }
  EXPECT_EQ(received, rpcCallData(upload));
  EXPECT_EQ(rpcCallData(upload), "[\"/srv/x \\\"q\\\"\",[0,\"\\u0000\xc3\xbf\xc3\x83\xc2\xa9\"],420,\"root\",\"root\",1.25,2]");
}

}  // namespace
}  // namespace corvel
