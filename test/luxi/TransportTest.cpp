/*
 * Runs the message layer over real descriptors: a socket pair facing a raw peer, a pair of pipes
 * with a client on either side, and a listening socket file in a temporary directory. A send puts
 * the end byte \x03 after the text; a receive cuts the stream at that byte and keeps what follows
 * in the client's rbuf for the next one. Timeouts, broken connections and oversized messages come
 * back as values, checked by text, errno or type. A test that opens a client ends by closing it,
 * or by taking its descriptors and closing those.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "../utils/TempDir.hpp"
#include "Corvel/UDSServer.hpp"
#include "Peers.hpp"

using namespace corvel;
using corvel::testing::RawPeer;
using corvel::testing::socketPairClient;
using corvel::testing::TempDir;

namespace {
// The figures are the receive limit and the send limit in seconds; a third, used by the size test,
// bounds the message length in bytes.
const ConnectConfig kOneSecond{1, 1};
const ConnectConfig kNoWait{0, 1};

// ASSERT macros need a void function, so a failure is reported with EXPECT and "<failed>" goes
// back, which makes the caller's comparison fail too.
std::string recvOk(const Client& c) {
  auto r = recvMsg(c);
  EXPECT_TRUE(r.isOk()) << (r.isBad() ? r.error().text() : "");
  return r.isOk() ? r.value() : "<failed>";
}
}  // namespace

TEST(TransportTest, FramingOfReceivedBytes) {
  struct Case {
    const char* name;
    std::string wire;                   // written, then the peer closes
    std::vector<std::string> messages;  // received in order before end of file
    std::string rbufAfterFirst;
  };
  // A hex escape swallows all hex digits after it, so "a\xff" and "b" are separate literals: \xffb
  // would be one escape too large for a char.
  const Case cases[] = {
      {"two in one read", "one\x03two\x03", {"one", "two"}, "two\x03"},
      {"lone end byte", std::string("\x03", 1), {""}, ""},
      {"end byte last", "abc\x03", {"abc"}, ""},
      {"invalid UTF-8 becomes U+FFFD", "a\xff" "b\x03", {"a\xEF\xBF\xBD" "b"}, ""},
      {"valid UTF-8 kept", "\xC3\xA9t\xC3\xA9\x03", {"\xC3\xA9t\xC3\xA9"}, ""},
      {"unfinished tail dropped at close", "x\x03part", {"x"}, "part"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto [client, peer] = socketPairClient(kOneSecond);
    // These few bytes fit in the socket's buffer, so one thread can write and close before it
    // starts to receive.
    peer.write(tc.wire);
    peer.close();
    for (std::size_t i = 0; i < tc.messages.size(); ++i) {
      EXPECT_EQ(recvOk(client), tc.messages[i]);
      // A receive may read past its own message: for "one\x03two\x03" the first leaves "two\x03",
      // and the second is served from there.
      if (i == 0) {
        EXPECT_EQ(*client.rbuf, tc.rbufAfterFirst);
      }
    }
    std::string before = *client.rbuf;
    EXPECT_EQ(recvMsgExt(client), RecvResult::connClosed());
    // A failed receive leaves the buffer as it was.
    EXPECT_EQ(*client.rbuf, before);
    closeClient(client);
  }
}

TEST(TransportTest, BufferedMessageNeedsNoReadAndZeroTimeoutFailsAtOnce) {
  auto [client, peer] = socketPairClient(kNoWait);
  *client.rbuf = std::string("ready\x03rest", 10);
  EXPECT_EQ(recvOk(client), "ready");
  // What is left, "rest", has no end byte, so this receive would have to wait, which a limit of
  // zero rules out.
  auto r = recvMsg(client);
  ASSERT_TRUE(r.isBad());
  EXPECT_EQ(r.error().text(), "user error (Timeout in reading a response)");
  EXPECT_EQ(*client.rbuf, "rest");
  closeClient(client);
}

TEST(TransportTest, SilentPeerTimesOutAndSlowPeerKeepsTheReceiveGoing) {
  auto [client, peer] = socketPairClient(kOneSecond);
  EXPECT_EQ(recvMsgExt(client), RecvResult::error("user error (Timeout in reading a response)"));
  // Each wait has its own limit: bytes that keep arriving keep the message going.
  std::thread slow([&peer] {
    // Three pauses of 400 ms make 1200 ms, more than the one-second limit, though no single gap
    // comes near it. A limit on the whole message would fail here.
    for (char c : std::string("abc")) {
      peer.write(std::string(1, c));
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
    peer.write("\x03");
  });
  EXPECT_EQ(recvOk(client), "abc");
  // The thread holds a reference to peer, so it has to end before peer goes out of scope.
  slow.join();
  closeClient(client);
}

TEST(TransportTest, MessageSizeBound) {
  struct Case {
    std::string wire;
    bool ok;
  };
  // The end byte does not count: ten letters and \x03 pass a bound of 10, eleven letters do not.
  const Case cases[] = {
      {std::string(10, 'a') + "\x03", true},
      {std::string(11, 'a') + "\x03", false},
      {std::string(11, 'a'), false},  // no end byte yet: refused without waiting for more
  };
  for (const auto& tc : cases) {
    auto [client, peer] = socketPairClient(ConnectConfig{1, 1, 10});
    peer.write(tc.wire);
    auto r = recvMsg(client);
    EXPECT_EQ(r.isOk(), tc.ok) << tc.wire;
    if (!tc.ok) {
      EXPECT_EQ(r.error().text(), "user error (Message too long: more than 10 bytes)");
    }
    EXPECT_EQ(*client.rbuf, "");
    closeClient(client);
  }
}

TEST(TransportTest, SendWritesTextAndEndByte) {
  auto [client, peer] = socketPairClient(kOneSecond);
  ASSERT_TRUE(sendMsg(client, "").isOk());
  ASSERT_TRUE(sendMsg(client, "{\"a\":1}").isOk());
  closeClient(client);
  // The client is closed first, or readToEnd would find no end of file. The length is 1 for the
  // empty message, 7 for the text and 1 for its end byte.
  EXPECT_EQ(peer.readToEnd(), std::string("\x03{\"a\":1}\x03", 9));
}

TEST(TransportTest, SendFailuresAreValues) {
  {
    auto [client, peer] = socketPairClient(kOneSecond);
    peer.close();
    auto r = sendMsg(client, "x");
    ASSERT_TRUE(r.isBad());
    EXPECT_EQ(r.error().errnum(), EPIPE);
    closeClient(client);
  }
  {
    auto pair = pipeClient(kOneSecond);
    ASSERT_TRUE(pair.isOk());
    auto [a, b] = pair.value();
    closeClient(b);  // nobody reads what a writes: no SIGPIPE, an EPIPE failure
    auto r = sendMsg(a, "x");
    ASSERT_TRUE(r.isBad());
    EXPECT_EQ(r.error().errnum(), EPIPE);
    closeClient(a);
  }
  {
    // A peer that never reads: the send gives up at its limit.
    auto [client, peer] = socketPairClient(kOneSecond);
    // 16 MiB is far more than the socket buffers take, so the send has to wait for a reader that
    // never comes.
    auto r = sendMsg(client, std::string(16 << 20, 'x'));
    ASSERT_TRUE(r.isBad());
    EXPECT_EQ(r.error().text(), "user error (Timeout in sending a message)");
    Client zeroSend = client;
    zeroSend.clientConfig.sendTmo = 0;
    EXPECT_EQ(sendMsg(zeroSend, "y").error().text(), "user error (Timeout in sending a message)");
    closeClient(client);
  }
}

TEST(TransportTest, PipePairCarriesBothWaysAndLargeMessages) {
  auto pair = pipeClient(kOneSecond);
  ASSERT_TRUE(pair.isOk());
  auto [a, b] = pair.value();
  // A pipe runs one way, so a client over pipes has two descriptors where a socket client has one.
  EXPECT_NE(a.rsocket, a.wsocket);
  ASSERT_TRUE(sendMsg(a, "to b").isOk());
  EXPECT_EQ(recvOk(b), "to b");
  ASSERT_TRUE(sendMsg(b, "to a").isOk());
  EXPECT_EQ(recvOk(a), "to a");
  std::string big(300000, 'z');
  // The text exceeds a pipe's usual capacity, so sending and receiving must overlap; on one thread
  // the send would wait until its limit.
  std::thread writer([&] { EXPECT_TRUE(sendMsg(a, big).isOk()); });
  EXPECT_EQ(recvOk(b), big);
  writer.join();
  int readFd = a.rsocket->fd(), writeFd = a.wsocket->fd();
  // The descriptors pass to the caller: the client's sockets count as closed while the numbers
  // stay valid, and the test closes them itself.
  auto [ra, wa] = clientToFd(a);
  EXPECT_EQ(ra, readFd);
  EXPECT_EQ(wa, writeFd);
  EXPECT_FALSE(a.rsocket->isOpen());
  ::close(ra);
  ::close(wa);
  closeClient(b);
  closeClient(b);  // closing twice does nothing
}

TEST(TransportTest, ClientToFdOfASocketGivesOneDescriptorTwice) {
  auto [client, peer] = socketPairClient(kOneSecond);
  int fd = client.rsocket->fd();
  // Both halves name one descriptor, so it is closed once; a second close could hit a descriptor
  // opened since.
  EXPECT_EQ(clientToFd(client), std::make_pair(fd, fd));
  ::close(fd);
}

TEST(TransportTest, RecvResultTextForm) {
  EXPECT_EQ(show(RecvResult::error("x")), "RecvError \"x\"");
  EXPECT_EQ(show(RecvResult::ok("a\"b")), "RecvOk \"a\\\"b\"");
  EXPECT_EQ(show(RecvResult::connClosed()), "RecvConnClosed");
  std::string inner;
  // Precedence 11 stands for an argument position, where a form with an argument of its own needs
  // parentheses.
  showsPrec(11, RecvResult::ok("x"), inner);
  EXPECT_EQ(inner, "(RecvOk \"x\")");
  EXPECT_NE(RecvResult::ok("a"), RecvResult::ok("b"));
  EXPECT_NE(RecvResult::ok("a"), RecvResult::error("a"));
}

TEST(TransportTest, ServerSocketLifecycle) {
  TempDir dir;
  std::string path = dir.path() + "/sock";
  ServerConfig conf{FilePermissions{std::nullopt, std::nullopt, 0600}, ConnectConfig{1, 1}};
  auto server = connectServer(conf, false, path);
  ASSERT_TRUE(server.isOk()) << server.error().text();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // connectServer does not apply the 0600 from the configuration: with a umask of 022 the file has
  // mode 0755.
  EXPECT_EQ(st.st_mode & 0777, 0777 & ~TempDir::umask());
  // The file of a running server is not taken over.
  auto second = connectServer(conf, false, path);
  ASSERT_TRUE(second.isBad());
  EXPECT_EQ(second.error().type(), IOErrorType::ResourceBusy);

  // The kernel queues the connection on the listening socket, so connecting succeeds before
  // acceptClient is called on the same thread.
  auto client = connectClient(ConnectConfig{1, 1}, 1, path);
  ASSERT_TRUE(client.isOk()) << client.error().text();
  auto accepted = acceptClient(server.value());
  ASSERT_TRUE(accepted.isOk());
  // The timeouts come from the server's configuration, the size bound from kServerMaxMsgSize.
  EXPECT_EQ(accepted.value().clientConfig, (ConnectConfig{1, 1, kServerMaxMsgSize}));
  ASSERT_TRUE(sendMsg(client.value(), "hello").isOk());
  EXPECT_EQ(recvOk(accepted.value()), "hello");
  ASSERT_TRUE(sendMsg(accepted.value(), "back").isOk());
  EXPECT_EQ(recvOk(client.value()), "back");
  closeClient(client.value());
  EXPECT_EQ(recvMsgExt(accepted.value()), RecvResult::connClosed());
  closeClient(accepted.value());

  ASSERT_TRUE(closeServer(server.value()).isOk());
  EXPECT_FALSE(std::filesystem::exists(path));
  auto late = connectClient(ConnectConfig{1, 1}, 1, path);
  ASSERT_TRUE(late.isBad());
  EXPECT_EQ(late.error().type(), IOErrorType::NoSuchThing);
  // Removing the file again fails after the (already closed) socket.
  EXPECT_TRUE(closeServer(server.value()).isBad());
}

TEST(TransportTest, ConnectFailures) {
  TempDir dir;
  auto zero = connectClient(kOneSecond, 0, dir.path() + "/sock");
  ASSERT_TRUE(zero.isBad());
  EXPECT_EQ(zero.error().text(), "user error (Timeout in creating a connection)");
  // A socket address holds a path of roughly a hundred bytes, so a name of 200 cannot fit.
  auto tooLong = connectClient(kOneSecond, 1, dir.path() + "/" + std::string(200, 'n'));
  EXPECT_TRUE(tooLong.isBad());
  // A plain file is no socket.
  std::string file = dir.path() + "/plain";
  { std::ofstream(file) << "x"; }
  auto refused = connectClient(kOneSecond, 1, file);
  ASSERT_TRUE(refused.isBad());
  EXPECT_EQ(refused.error().type(), IOErrorType::NoSuchThing);
}
