#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <thread>

#include "../utils/TempDir.hpp"
#include "Corvel/Logging/WriterLog.hpp"
#include "Corvel/UDSServer.hpp"
#include "Peers.hpp"

using namespace corvel;
using corvel::testing::RawPeer;
using corvel::testing::socketPairClient;
using corvel::testing::TempDir;

namespace {

using Req = std::pair<std::string, JSValue>;

// Methods: Echo (the arguments back), Err (a failure, connection kept), Close (success, then the
// connection is closed), Big (a result of n characters), Throw (the handler fails outright).
Handler<Req, JSValue> testHandler() {
  Handler<Req, JSValue> h;
  h.hParse = [](const JSValue& m, const JSValue& a) -> Result<Req> {
    if (!m.isString()) return Bad("method is no string");
    return Ok(Req(m.asString(), a));
  };
  h.hInputLogShort = [](const Req& q) { return q.first; };
  h.hInputLogLong = [](const Req& q) { return q.first + " " + encodeJSON(q.second); };
  h.hExec = [](const Req& q) -> std::pair<bool, GenericResult<CorvelException, JSValue>> {
    logDebug("executing " + q.first);
    if (q.first == "Echo") return {true, Ok(q.second)};
    if (q.first == "Err") return {true, Bad(CorvelException::OpExecError("boom"))};
    if (q.first == "Close") return {false, Ok(JSValue::boolean(true))};
    if (q.first == "Big") {
      auto n = q.second.asArray().at(0).asNumber().toInt64HalfEven().value();
      return {true, Ok(JSValue::string(std::string(static_cast<std::size_t>(n), 'r')))};
    }
    throw std::runtime_error("handler broke");
  };
  return h;
}

std::string frame(const std::string& s) { return s + "\x03"; }

// Splits what the server wrote into its messages.
std::vector<std::string> messages(const std::string& wire) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < wire.size(); ++i)
    if (wire[i] == '\x03') {
      out.push_back(wire.substr(start, i - start));
      start = i + 1;
    }
  return out;
}

struct DebugLogging {
  DebugLogging() { (void)setupLogging(std::nullopt, "test", true, false, false, SyslogNo); }
  ~DebugLogging() { resetLogging(); }
};

// Serves the requests on this thread with the peer's side closed for writing afterwards; gives
// the responses and the log.
std::pair<std::vector<std::string>, LogSeq> serve(const std::string& wire, ConnectConfig conf = {1, 1}) {
  auto [client, peer] = socketPairClient(conf);
  peer.write(wire);
  ::shutdown(peer.fd, SHUT_WR);
  auto [u, log] = runWriterLog([&, c = client] { clientLoop(testHandler(), c); });
  EXPECT_FALSE(client.rsocket->isOpen());
  return {messages(peer.readToEnd()), log};
}

// The collected entries at a priority (collecting keeps every priority).
LogSeq at(Priority p, const LogSeq& log) {
  LogSeq out;
  for (const auto& e : log)
    if (e.priority == p) out.push_back(e);
  return out;
}

std::vector<std::string> texts(const LogSeq& log) {
  std::vector<std::string> out;
  for (const auto& e : log) out.push_back(e.message);
  return out;
}

}  // namespace

TEST(ServerLoopTest, OneRequestLogsInOrder) {
  DebugLogging debug;
  auto [responses, log] = serve(frame("{\"method\":\"Echo\",\"args\":[1]}"));
  EXPECT_EQ(responses, std::vector<std::string>{"{\"success\":true,\"result\":[1]}"});
  std::vector<std::string> got;
  for (const auto& t : texts(log))
    if (t.rfind("sendMsg: ", 0) != 0) got.push_back(t);
  EXPECT_EQ(got, (std::vector<std::string>{
                     "Received message (truncated): RecvOk \"{\\\"method\\\":\\\"Echo\\\",\\\"args\\\":[1]}\"",
                     "Request: Echo [1]", "executing Echo", "Result (truncated): [1]", "Successfully handled Echo",
                     "Received message (truncated): RecvConnClosed", "Connection closed"}));
  for (const auto& e : log) EXPECT_EQ(e.priority, Priority::DEBUG) << e.message;
}

TEST(ServerLoopTest, OutcomesAndConnectionFlag) {
  struct Case {
    const char* name;
    std::string wire;
    std::vector<std::string> responses;
  };
  const std::string echo = frame("{\"method\":\"Echo\",\"args\":[2]}");
  const Case cases[] = {
      {"failure keeps the connection",
       frame("{\"method\":\"Err\",\"args\":[]}") + echo,
       {"{\"success\":false,\"result\":[\"OpExecError\",[\"boom\"]]}", "{\"success\":true,\"result\":[2]}"}},
      {"handler closes after success", frame("{\"method\":\"Close\",\"args\":[]}") + echo,
       {"{\"success\":true,\"result\":true}"}},
      {"unparsable request closes", frame("{\"method\":\"Echo\"") + echo,
       {"{\"success\":false,\"result\":\"Failed to parse request: parsing top-level JSON message: "}},
      {"refused by the handler closes", frame("{\"method\":1,\"args\":[]}") + echo,
       {"{\"success\":false,\"result\":\"Failed to parse request: method is no string\"}"}},
      {"invalid UTF-8 is no request", frame("\xff{}") + echo,
       {"{\"success\":false,\"result\":\"Failed to parse request: "}},
      {"throwing handler ends the connection only", frame("{\"method\":\"Throw\",\"args\":[]}") + echo, {}},
      {"half a message then close", "{\"method\":\"Ec", {}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto [responses, log] = serve(tc.wire);
    ASSERT_EQ(responses.size(), tc.responses.size());
    for (std::size_t i = 0; i < responses.size(); ++i)
      EXPECT_EQ(responses[i].substr(0, tc.responses[i].size()), tc.responses[i]);
  }
}

TEST(ServerLoopTest, WarningsOfFailures) {
  auto [r1, log1] = serve(frame("{\"method\":\"Err\",\"args\":[]}"));
  EXPECT_EQ(at(Priority::WARNING, log1).at(0), (LoggedMessage{Priority::WARNING, "Failed to execute request Err []: OpExecError \"boom\""}));
  auto [r2, log2] = serve(frame("[]"));
  EXPECT_EQ(at(Priority::WARNING, log2).at(0),
            (LoggedMessage{Priority::WARNING, "Failed to parse request: parsing top-level JSON message: Unable to read JSObject"}));
  auto [r3, log3] = serve("", ConnectConfig{0, 1});
  EXPECT_EQ(at(Priority::WARNING, log3).at(0),
            (LoggedMessage{Priority::WARNING, "Error during message receiving: user error (Timeout in reading a response)"}));
}

TEST(ServerLoopTest, TruncationOfLoggedTexts) {
  DebugLogging debug;
  std::string longArg(10000, 'a');
  auto [responses, log] =
      serve(frame("{\"method\":\"Echo\",\"args\":[\"" + longArg + "\"]}") + frame("{\"method\":\"Big\",\"args\":[3000]}"));
  ASSERT_EQ(responses.size(), 2u);
  EXPECT_EQ(responses[1].size(), std::string("{\"success\":true,\"result\":\"\"}").size() + 3000);
  const std::string recvPrefix = "Received message (truncated): ";
  const std::string resultPrefix = "Result (truncated): ";
  int received = 0, results = 0;
  for (const auto& t : texts(log)) {
    if (t.rfind(recvPrefix + "RecvOk", 0) == 0 && ++received == 1) {
      EXPECT_EQ(t.size(), recvPrefix.size() + 500);
      EXPECT_EQ(t.substr(recvPrefix.size(), 8), "RecvOk \"");
    }
    if (t.rfind(resultPrefix, 0) == 0 && t.size() > 1000) {
      ++results;
      EXPECT_EQ(t.size(), resultPrefix.size() + 2000);
    }
  }
  EXPECT_EQ(received, 2);  // the second, short one whole
  EXPECT_GE(results, 1);
}

TEST(ServerLoopTest, PrivateParametersAreRedactedInDebugMode) {
  DebugLogging debug;
  std::string req = "{\"method\":\"Echo\",\"args\":[{\"osparams_secret\":{\"pw\":\"hunter2\"},\"name\":\"x\"}]}";
  auto [responses, log] = serve(frame(req) + frame("{\"method\":\"Echo\",\"osparams_private\":\"s3cret\""));
  ASSERT_EQ(responses.size(), 2u);
  // The answer itself is untouched.
  EXPECT_NE(responses[0].find("hunter2"), std::string::npos);
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0].priority, Priority::ALERT);
  EXPECT_EQ(log[1].message.rfind("Received message (truncated): RecvOk", 0), 0u);
  int alerts = 0;
  for (const auto& e : log) {
    EXPECT_EQ(e.message.find("hunter2"), std::string::npos) << e.message;
    EXPECT_EQ(e.message.find("s3cret"), std::string::npos) << e.message;
    if (e.priority == Priority::ALERT) ++alerts;
  }
  EXPECT_EQ(alerts, 2);
  EXPECT_NE(texts(log)[1].find("<redacted>"), std::string::npos);
  EXPECT_EQ(redactPrivateParams(JSValue::array({JSValue::object({{"osparams_private_cluster", JSValue::integer(1)}})})),
            JSValue::array({JSValue::object({{"osparams_private_cluster", JSValue::string("<redacted>")}})}));
}

TEST(ServerLoopTest, NoAlertOutsideDebugMode) {
  auto [responses, log] = serve(frame("{\"method\":\"Echo\",\"args\":[\"osparams_secret\"]}"));
  EXPECT_TRUE(at(Priority::ALERT, log).empty());
  for (const auto& t : texts(log)) EXPECT_EQ(t.rfind("Received message", 0), std::string::npos) << t;
}

// A real server on a socket file, accepting on its own thread, meets peers that misbehave; a
// good client is answered throughout.
TEST(ServerLoopTest, ServerSurvivesBadPeers) {
  TempDir dir;
  std::string path = dir.path() + "/luxi.sock";
  ServerConfig conf{FilePermissions{std::nullopt, std::nullopt, 0600}, ConnectConfig{1, 1}, 4096};
  auto server = connectServer(conf, false, path);
  ASSERT_TRUE(server.isOk());
  Server s = server.value();
  auto handler = eraseHandler(testHandler());
  std::thread acceptor([&] {
    while (listenerErased(handler, s).isOk()) {
    }
  });
  auto raw = [&] {
    auto c = connectClient(ConnectConfig{1, 1}, 1, path);
    EXPECT_TRUE(c.isOk());
    return RawPeer(clientToFd(c.value()).first);
  };
  // A good client on a connection of its own each time (an idle one would be closed too).
  auto ask = [&] {
    auto good = connectClient(ConnectConfig{5, 5}, 1, path);
    ASSERT_TRUE(good.isOk());
    EXPECT_TRUE(sendMsg(good.value(), "{\"method\":\"Echo\",\"args\":[7]}").isOk());
    auto r = recvMsg(good.value());
    EXPECT_TRUE(r.isOk());
    if (r.isOk()) {
      EXPECT_EQ(r.value(), "{\"success\":true,\"result\":[7]}");
    }
    closeClient(good.value());
  };

  RawPeer silent = raw();
  RawPeer half = raw();
  half.write("{\"method\":");
  half.close();
  RawPeer garbled = raw();
  garbled.write(frame("\xff\xfe not json"));
  RawPeer oversized = raw();
  oversized.write(std::string(5000, '['));
  RawPeer neverReads = raw();
  for (int i = 0; i < 8; ++i) neverReads.write(frame("{\"method\":\"Big\",\"args\":[1000000]}"));
  ask();
  // Each bad peer ends up closed by the server: idle past the limit, parse failure, size bound,
  // send limit.
  EXPECT_EQ(silent.readToEnd(), "");
  EXPECT_EQ(messages(garbled.readToEnd()).size(), 1u);
  EXPECT_EQ(oversized.readToEnd(), "");
  // Reading now would let the stalled send go on: leave the server well past its send limit first.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  std::string drained = neverReads.readToEnd();
  EXPECT_EQ(drained.find("<stalled>"), std::string::npos);
  EXPECT_LT(messages(drained).size(), 8u);
  ask();

  ::shutdown(s.sSocket->fd(), SHUT_RDWR);
  acceptor.join();
  EXPECT_TRUE(closeServer(s).isOk());
}

TEST(ServerLoopTest, ListenerAcceptsExactlyOneConnection) {
  TempDir dir;
  std::string path = dir.path() + "/one.sock";
  auto server = connectServer(ServerConfig{FilePermissions{std::nullopt, std::nullopt, 0600}, ConnectConfig{5, 5}},
                              false, path);
  ASSERT_TRUE(server.isOk());
  auto first = connectClient(ConnectConfig{5, 5}, 1, path);
  auto second = connectClient(ConnectConfig{1, 1}, 1, path);  // queued, not yet accepted
  ASSERT_TRUE(first.isOk() && second.isOk());
  auto handler = eraseHandler(testHandler());
  ASSERT_TRUE(listenerErased(handler, server.value()).isOk());
  const std::string echo = "{\"method\":\"Echo\",\"args\":[1]}";
  ASSERT_TRUE(sendMsg(first.value(), echo).isOk());
  EXPECT_EQ(recvMsg(first.value()).value(), "{\"success\":true,\"result\":[1]}");
  ASSERT_TRUE(sendMsg(second.value(), echo).isOk());
  EXPECT_EQ(recvMsgExt(second.value()), RecvResult::error("user error (Timeout in reading a response)"));
  ASSERT_TRUE(listenerErased(handler, server.value()).isOk());
  Client patient = second.value();
  patient.clientConfig.recvTmo = 5;
  EXPECT_EQ(recvMsg(patient).value(), "{\"success\":true,\"result\":[1]}");
  closeClient(first.value());
  closeClient(second.value());
  EXPECT_TRUE(closeServer(server.value()).isOk());
}
