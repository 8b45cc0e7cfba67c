// Receiving one 64 MiB message (a bulk answer of the query socket) on a socket pair, beside a bare
// loop of 4096-byte reads of the same bytes from the same writer.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

#include "Corvel/UDSServer.hpp"

namespace {

constexpr std::size_t kMessage = std::size_t{64} << 20;

// JSON-like ASCII text of node rows, the shape of a large query answer.
const std::string& payload() {
  // Built once on the first call and shared afterwards; the benchmarks call payload() before their
  // loops to keep this work out of the timing.
  static const std::string p = [] {
    std::string s;
    s.reserve(kMessage + 1);
    for (int i = 0; s.size() < kMessage; ++i)
      s += "[\"node-" + std::to_string(i) + ".example.com\",262144,4096,100000,4194304,\"rack-" +
           std::to_string(i % 40) + "\",false],";
    // The last row overshoots, so the cut can fall inside a row; the length is exact but the text
    // is not complete JSON.
    s.resize(kMessage);
    // This byte ends the message and is not counted in the size that recvMsg must return.
    s.push_back('\x03');
    return s;
  }();
  return p;
}

struct Pair {
  int reader, writer;
  Pair() {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) std::abort();
    reader = sv[0];
    writer = sv[1];
  }
  ~Pair() {
    ::close(reader);
    ::close(writer);
  }
};

// Writing needs its own thread: a socket buffer holds far less than 64 MiB, so a single thread
// would block before it came to read.
std::thread writeAll(int fd) {
  return std::thread([fd] {
    const std::string& p = payload();
    std::size_t done = 0;
    while (done < p.size()) {
      ssize_t w = ::write(fd, p.data() + done, p.size() - done);
      if (w <= 0) return;
      // A write may take only part of the rest, so the next one continues from here.
      done += static_cast<std::size_t>(w);
    }
  });
}

void BM_RecvMsg64MiB(benchmark::State& state) {
  payload();
  Pair pair;
  // The client gets a duplicate descriptor, separate from the one that Pair closes.
  auto h = std::make_shared<corvel::Handle>(::dup(pair.reader), true);
  corvel::Client c{h, h, std::make_shared<std::string>(), corvel::ConnectConfig{30, 30}};
  for (auto _ : state) {
    std::thread w = writeAll(pair.writer);
    auto r = corvel::recvMsg(c);
    w.join();
    if (r.isBad() || r.value().size() != kMessage) state.SkipWithError("receive failed");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMessage));
}
BENCHMARK(BM_RecvMsg64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareReads64MiB(benchmark::State& state) {
  payload();
  Pair pair;
  char buf[4096];
  for (auto _ : state) {
    std::thread w = writeAll(pair.writer);
    std::size_t got = 0;
    // The end byte is read too, or it would be left over for the next iteration.
    while (got < kMessage + 1) {
      ssize_t n = ::read(pair.reader, buf, sizeof buf);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    w.join();
    benchmark::DoNotOptimize(got);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMessage));
}
BENCHMARK(BM_BareReads64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
