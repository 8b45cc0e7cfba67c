// Raw socket ends for the transport tests: one end wrapped as a Client, the other written and
// read byte by byte, so that a test can play any peer, well-behaved or not.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>

#include "Corvel/UDSServer.hpp"

namespace corvel::testing {

struct RawPeer {
  int fd = -1;
  RawPeer() = default;
  explicit RawPeer(int f) : fd(f) {}
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;
  RawPeer(RawPeer&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  ~RawPeer() { close(); }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  void write(std::string_view bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t w = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (w <= 0) return;
      done += static_cast<std::size_t>(w);
    }
  }
  // Everything until the peer closes (or nothing arrives for 20 s, so a fault cannot hang a test).
  std::string readToEnd() const {
    std::string out;
    char buf[65536];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20000) <= 0) return out + "<stalled>";
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) return out;
      out.append(buf, static_cast<std::size_t>(n));
    }
  }
};

// A connected pair: a Client on one end, a raw peer on the other.
inline std::pair<Client, RawPeer> socketPairClient(ConnectConfig conf) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) throw std::runtime_error("socketpair");
  auto h = std::make_shared<Handle>(sv[0], true);
  return {Client{h, h, std::make_shared<std::string>(), conf}, RawPeer(sv[1])};
}

}  // namespace corvel::testing
