/*
 * Carries text messages over Unix-domain stream sockets or pipe pairs, ending each with one
 * terminator byte, and packs calls and responses as JSON objects. A client connects, sends and
 * receives; a server binds, listens and accepts, and each accepted connection gets its own
 * detached thread that receives, runs the handler and replies until the handler or an error ends
 * it. Copies of a Client share their handles and one receive buffer, which holds bytes that
 * arrived after a terminator until the next receive. Time-outs are in seconds: zero fails at once
 * and a negative value means no limit. Failures travel back as result values, with errno captured
 * before other calls can change it.
 */
#include "Corvel/UDSServer.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "Corvel/ConstantsBase.hpp"
#include "Corvel/Logging.hpp"
#include "Corvel/THH/Registry.hpp"
#include "Corvel/Types/Values.hpp"
#include "Corvel/Utils.hpp"
#include "Corvel/Utils/Time.hpp"
#include "Corvel/Utils/Unicode.hpp"

namespace corvel {

namespace {

// Ends every message on the wire. Text given to sendMsg must not contain this byte, because the
// receiver cuts at the first one it finds.
constexpr char kEom = '\x03';
constexpr std::size_t kReadChunk = 4096;
// Must stay a power of two: reserveChunk rounds addresses with the mask kPage - 1.
constexpr std::uintptr_t kPage = 4096;
constexpr std::size_t kHugeBuffer = std::size_t{2} << 20;

using Clock = std::chrono::steady_clock;

IOError timeoutError(const char* text) { return userError(text); }

// Takes the error number as an argument because errno may be overwritten between the failing call
// and this one.
IOError handleError(int errnum, const std::string& op, const Handle& h) {
  return IOError(ioErrorTypeOfErrno(errnum), op, std::strerror(errnum), std::nullopt, h.name(), errnum);
}

// A wait limit: none for a negative time-out; limits beyond any sensible run never expire either.
struct Deadline {
  std::optional<Clock::time_point> at;
  static Deadline after(int64_t seconds) {
    // The bound keeps the addition below from overflowing: 4294967296 s is about 4.29e18 ns, while
    // a signed 64-bit count of nanoseconds ends near 9.22e18.
    if (seconds < 0 || seconds > int64_t{1} << 32) return {};
    return {Clock::now() + std::chrono::seconds(seconds)};
  }
  // Milliseconds for poll: -1 without limit, rounded up so that a wait never ends early.
  int pollMillis() const {
    if (!at) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*at - Clock::now()).count();
    if (left <= 0) return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
  }
};

enum class WaitOutcome { Ready, TimedOut, Failed };

// Waits for the events; EINTR continues with the time left.
WaitOutcome waitFor(int fd, short events, const Deadline& d, int& errnum, short& revents) {
  for (;;) {
    pollfd p{fd, events, 0};
    int ms = d.pollMillis();
    int r = ::poll(&p, 1, ms);
    if (r > 0) {
      revents = p.revents;
      // A descriptor that is not open is reported in revents, not through errno, so it is turned
      // into EBADF here.
      if (p.revents & POLLNVAL) {
        errnum = EBADF;
        return WaitOutcome::Failed;
      }
      // Hang-up and error events count as ready too; the read or write that follows then reports
      // what happened.
      return WaitOutcome::Ready;
    }
    if (r == 0) {
      // A zero return is a time-out only if this was a mere probe or no time is left. A wait
      // clamped to INT_MAX ms, about 24.8 days, goes round again.
      if (ms == 0 || d.pollMillis() == 0) return WaitOutcome::TimedOut;
      continue;
    }
    if (errno == EINTR) continue;
    errnum = errno;
    return WaitOutcome::Failed;
  }
}

// Valid UTF-8 stays as it is; each malformed byte becomes U+FFFD.
std::string decodeMessage(std::string bytes) {
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  // Tests eight bytes at once by their top bits; memcpy avoids a misaligned load. A word with a
  // non-ASCII byte stops this loop and the next one finds the exact place: with ten ASCII bytes
  // before an accented letter, i goes to 8 here and to 10 there.
  while (i + 8 <= n) {
    uint64_t w;
    std::memcpy(&w, bytes.data() + i, 8);
    if (w & 0x8080808080808080ULL) break;
    i += 8;
  }
  while (i < n && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
  if (i == n) return bytes;
  std::string out(bytes, 0, i);
  // Only a starting size: a malformed byte grows from one byte to the three of U+FFFD, so the
  // result may become longer than the input.
  out.reserve(n + 16);
  std::string_view sv(bytes);
  while (i < n) {
    unsigned char b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
    } else {
      // decodeUtf8At moves i past what it has read, and the loop depends on that to advance.
      appendUtf8(out, decodeUtf8At(sv, i));
    }
  }
  return out;
}

IOError tooLong(std::size_t cap) {
  return userError("Message too long: more than " + showUInt(cap) + " bytes");
}

// Runs a pipe write with SIGPIPE held back, so that a closed reader is EPIPE, never a dead process.
ssize_t pipeWrite(int fd, const iovec* iov, int cnt) {
  sigset_t pipeSet, old, pending;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  // Looks before blocking: a SIGPIPE that was already pending has another cause and must not be
  // swallowed below.
  sigpending(&pending);
  bool wasPending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  ssize_t w = ::writev(fd, iov, cnt);
  int saved = errno;
  if (w < 0 && saved == EPIPE && !wasPending) {
    // The signal raised by the failed write is now pending. The zero time-out takes it without
    // waiting, and EINTR only repeats the attempt.
    timespec zero{0, 0};
    while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  // The old mask comes back only after the signal has been taken; the other way round, SIGPIPE
  // would be delivered here. This call and the ones above may change errno, hence the saved copy.
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return w;
}

// Writes all pieces before the deadline, never blocking in a write.
IOResult<Unit> writeAll(const Handle& h, std::vector<iovec> iov, const Deadline& d) {
  // Pieces before this index are fully sent, and the piece at it is trimmed to its unsent part, so
  // every retry can start from here.
  std::size_t first = 0;
  while (first < iov.size()) {
    // An empty message text gives such a piece. On a pipe it would otherwise cost a wait and a
    // write of nothing.
    if (iov[first].iov_len == 0) {
      ++first;
      continue;
    }
    ssize_t w;
    if (h.isSocket()) {
      msghdr m{};
      m.msg_iov = iov.data() + first;
      m.msg_iovlen = iov.size() - first;
      // MSG_DONTWAIT turns a full buffer into EAGAIN, so that waiting happens in waitFor under the
      // deadline. MSG_NOSIGNAL makes a closed peer an EPIPE error instead of a signal.
      w = ::sendmsg(h.fd(), &m, MSG_DONTWAIT | MSG_NOSIGNAL);
    } else {
      // The descriptor of a pipe is in blocking mode and writev has no per-call flag against that,
      // so the wait comes before the write rather than after a refusal.
      int errnum = 0;
      short rev = 0;
      auto o = waitFor(h.fd(), POLLOUT, d, errnum, rev);
      if (o == WaitOutcome::TimedOut) return Bad(timeoutError("Timeout in sending a message"));
      if (o == WaitOutcome::Failed) return Bad(handleError(errnum, "send", h));
      // A ready pipe takes PIPE_BUF bytes without blocking.
      iovec one = iov[first];
      if (one.iov_len > PIPE_BUF) one.iov_len = PIPE_BUF;
      w = pipeWrite(h.fd(), &one, 1);
      if (w < 0 && errno == EAGAIN) continue;
    }
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        int errnum = 0;
        short rev = 0;
        auto o = waitFor(h.fd(), POLLOUT, d, errnum, rev);
        if (o == WaitOutcome::TimedOut) return Bad(timeoutError("Timeout in sending a message"));
        if (o == WaitOutcome::Failed) return Bad(handleError(errnum, "send", h));
        continue;
      }
      return Bad(handleError(errno, "send", h));
    }
    auto left = static_cast<std::size_t>(w);
    // Steps over the pieces that went out whole. With pieces of 10 and 1 bytes, w = 4 leaves first
    // at 0 with 6 bytes to go, while w = 11 moves first to 2 and ends the outer loop.
    while (first < iov.size() && left >= iov[first].iov_len) {
      left -= iov[first].iov_len;
      ++first;
    }
    if (first < iov.size()) {
      iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + left;
      iov[first].iov_len -= left;
    }
  }
  return Ok();
}

// Rounds towards negative infinity, where plain division rounds towards zero: -1500 by 1000 has
// quotient -1 and remainder -500, the signs differ, so the result is -2. b must not be zero.
int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::optional<sockaddr_un> unixAddress(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // A path must leave room for the final zero byte, which the zeroed structure already holds.
  // Callers report an empty path and one that is too long alike, as ENAMETOOLONG.
  if (path.empty() || path.size() >= sizeof(addr.sun_path)) return std::nullopt;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return addr;
}

// The caller owns the returned descriptor and should put it in a Handle before anything else can
// fail. SOCK_CLOEXEC keeps it from programs started later.
IOResult<int> newUnixSocket(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Bad(ioErrorFromErrno(errno, "socket", path));
  return Ok(fd);
}

}  // namespace

// ---- handles ----

Handle::Handle(int fd, bool socket) : fd_(fd), socket_(socket), shownFd_(fd) {}

// The last owner of a shared Handle closes the descriptor, so early error returns need no clean-up
// of their own.
Handle::~Handle() { close(); }

// Uses the number remembered at construction, so error texts still tell handles apart after close
// or release has set fd_ to -1.
std::string Handle::name() const {
  return std::string(socket_ ? "<socket: " : "<pipe: ") + showInt(shownFd_) + ">";
}

// May be called again without effect. closeClient relies on this, since a socket client holds the
// same handle for both directions.
void Handle::close() {
  if (fd_ < 0) return;
  ::close(fd_);  // the descriptor is gone even when close reports EINTR
  fd_ = -1;
}

// Gives ownership to the caller; a later close, or the destructor, then leaves the descriptor
// open.
int Handle::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void ShowTraits<RecvResult>::showsPrec(int prec, const RecvResult& r, std::string& out) {
  switch (r.kind) {
    case RecvResult::Kind::ConnClosed:
      out += "RecvConnClosed";
      return;
    case RecvResult::Kind::Error:
      showCon(prec, out, "RecvError", r.text);
      return;
    case RecvResult::Kind::Ok:
      showCon(prec, out, "RecvOk", r.text);
      return;
  }
}

// ---- transport ----

IOResult<HandlePtr> openClientSocket(int64_t connectTmo, const std::string& path) {
  // Fails before a socket exists.
  if (connectTmo == 0) return Bad(timeoutError("Timeout in creating a connection"));
  auto addr = unixAddress(path);
  if (!addr) return Bad(ioErrorFromErrno(ENAMETOOLONG, "connect", path));
  auto fdr = newUnixSocket(path);
  if (fdr.isBad()) return Bad(std::move(fdr).error());
  auto h = std::make_shared<Handle>(fdr.value(), true);
  // A Unix-domain connect waits for room in the listener's queue for at most the send time-out.
  Deadline d = Deadline::after(connectTmo);
  // The time left is worked out anew in each round, so repeated signals cannot stretch the limit.
  for (;;) {
    timeval tv{0, 0};
    if (d.at) {
      auto left = std::chrono::duration_cast<std::chrono::microseconds>(*d.at - Clock::now()).count();
      // Besides ending the wait, this keeps a zero from reaching SO_SNDTIMEO, where zero means no
      // limit. With 2500000 microseconds left, the two lines below give 2 s and 500000
      // microseconds.
      if (left <= 0) return Bad(timeoutError("Timeout in creating a connection"));
      tv.tv_sec = left / 1000000;
      tv.tv_usec = left % 1000000;
    }
    ::setsockopt(h->fd(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (::connect(h->fd(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) break;
    if (errno == EINTR) continue;
    // EAGAIN is how a Unix-domain connect reports that the send time-out ran out while the
    // listener's queue was full.
    if (errno == EAGAIN || errno == EINPROGRESS) return Bad(timeoutError("Timeout in creating a connection"));
    return Bad(ioErrorFromErrno(errno, "connect", path));
  }
  // The option stays with the descriptor, which clientToFd may hand on, so the limit meant for
  // connecting is lifted again.
  timeval none{0, 0};
  ::setsockopt(h->fd(), SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
  return Ok(std::move(h));
}

IOResult<Client> connectClient(const ConnectConfig& conf, int64_t connectTmo, const std::string& path) {
  auto h = openClientSocket(connectTmo, path);
  if (h.isBad()) return Bad(std::move(h).error());
  // One handle serves both directions; clientToFd and closeClient allow for that.
  return Ok(Client{h.value(), h.value(), std::make_shared<std::string>(), conf});
}

// Two one-way pipes are crossed into a pair of connected clients: the first reads from a and
// writes to b, the second reads from b and writes to a.
IOResult<std::pair<Client, Client>> pipeClient(const ConnectConfig& conf) {
  int a[2], b[2];
  if (::pipe2(a, O_CLOEXEC) != 0) return Bad(ioErrorFromErrno(errno, "pipe"));
  if (::pipe2(b, O_CLOEXEC) != 0) {
    // The two closes may overwrite errno, so the cause is kept first.
    int e = errno;
    ::close(a[0]);
    ::close(a[1]);
    return Bad(ioErrorFromErrno(e, "pipe"));
  }
  auto ar = std::make_shared<Handle>(a[0], false), aw = std::make_shared<Handle>(a[1], false);
  auto br = std::make_shared<Handle>(b[0], false), bw = std::make_shared<Handle>(b[1], false);
  Client first{ar, bw, std::make_shared<std::string>(), conf};
  Client second{br, aw, std::make_shared<std::string>(), conf};
  return Ok(std::pair<Client, Client>(std::move(first), std::move(second)));
}

void closeClientSocket(const HandlePtr& h) {
  if (h) h->close();
}

void closeClient(const Client& c) {
  closeClientSocket(c.wsocket);
  closeClientSocket(c.rsocket);
}

// Leaves the client's handles empty and makes the caller the owner of the descriptors. Bytes
// already waiting in rbuf stay there and cannot be read from the returned descriptors.
std::pair<int, int> clientToFd(const Client& c) {
  // A shared handle may be released only once, as a second release would return -1.
  if (c.rsocket == c.wsocket) {
    int fd = c.rsocket->release();
    return {fd, fd};
  }
  int r = c.rsocket->release();
  int w = c.wsocket->release();
  return {r, w};
}

std::pair<HandlePtr, HandlePtr> clientToHandle(const Client& c) { return {c.rsocket, c.wsocket}; }

IOResult<Unit> sendMsg(const Client& c, std::string_view text) {
  if (c.clientConfig.sendTmo == 0) return Bad(timeoutError("Timeout in sending a message"));
  // One deadline covers the whole message, however many writes it takes.
  Deadline d = Deadline::after(c.clientConfig.sendTmo);
  int64_t t1 = getCurrentTimeUSec();
  static const char eom = kEom;
  // Text and terminator go out as two pieces, which saves copying the text to append one byte. The
  // casts are needed because iovec has no const form; writeAll only reads the bytes. The text must
  // stay alive until writeAll returns.
  std::vector<iovec> iov{{const_cast<char*>(text.data()), text.size()}, {const_cast<char*>(&eom), 1}};
  auto r = writeAll(*c.wsocket, std::move(iov), d);
  if (r.isBad()) return r;
  int64_t t2 = getCurrentTimeUSec();
  logDebug("sendMsg: " + showInt(floorDiv(t2 - t1, 1000)) + "ms");
  return r;
}

namespace {

// Collects all bytes with OR and tests the top bits once at the end, without an early exit. No
// bytes at all count as ASCII.
bool isAscii(const char* p, std::size_t n) {
  uint64_t bits = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    bits |= w;
  }
  for (; i < n; ++i) bits |= static_cast<unsigned char>(p[i]);
  return (bits & 0x8080808080808080ULL) == 0;
}

// Room for one more chunk. The buffer grows 64-fold (up to the bound): only the pages written are
// ever touched, so the spare room costs address space, not memory, and regrowth copies stay few.
void reserveChunk(std::string& acc, std::size_t cap) {
  // On return at least kReadChunk bytes are free, so the append that follows does not reallocate.
  // The huge page request below is therefore reached only after the buffer has grown.
  if (acc.capacity() - acc.size() >= kReadChunk) return;
  // A small string jumps to 65536 bytes and from there to 4194304, unless the bound on the next
  // line is lower. The bound adds one chunk so that a message of exactly cap bytes still finds its
  // spare room.
  std::size_t want = std::max<std::size_t>(acc.capacity() * 64, std::size_t{1} << 16);
  want = std::min(want, cap + kReadChunk);
  acc.reserve(std::max(want, acc.size() + kReadChunk));
  // A message already this large is filled on with huge pages where the system offers them: far
  // fewer page faults, while a small message never pins a whole huge page.
  if (acc.size() >= kHugeBuffer) {
    // madvise needs a page-aligned start, so the range is rounded inwards and never leaves the
    // buffer: a start of 0x1010 becomes 0x2000. The result is ignored because this is only a hint.
    auto first = (reinterpret_cast<std::uintptr_t>(acc.data()) + kPage - 1) & ~(kPage - 1);
    auto last = (reinterpret_cast<std::uintptr_t>(acc.data()) + acc.capacity()) & ~(kPage - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
}

// recvUpdate that also tells whether the message is plain ASCII, checked chunk by chunk while the
// bytes are in cache.
IOResult<std::pair<std::string, std::string>> receiveMessage(const ConnectConfig& conf, const Handle& h,
                                                             std::string acc, bool& ascii) {
  using R = std::pair<std::string, std::string>;
  const std::size_t cap = conf.maxMsgSize;
  // Bytes left from an earlier read belong to this message and count for the flag. They are not
  // searched for a terminator here; recvMsg does that before calling.
  ascii = isAscii(acc.data(), acc.size());
  char chunk[kReadChunk];
  for (;;) {
    if (conf.recvTmo == 0) return Bad(timeoutError("Timeout in reading a response"));
    int errnum = 0;
    short rev = 0;
    // The limit starts afresh with each wait, so recvTmo bounds the silence between arrivals and
    // not the time for the whole message, unlike sendTmo.
    auto o = waitFor(h.fd(), POLLIN, Deadline::after(conf.recvTmo), errnum, rev);
    if (o == WaitOutcome::TimedOut) return Bad(timeoutError("Timeout in reading a response"));
    if (o == WaitOutcome::Failed) return Bad(handleError(errnum, "recv", h));
    // A socket is drained without further waits while input keeps coming; each read takes at most
    // one chunk and never blocks.
    for (;;) {
      ssize_t n = h.isSocket() ? ::recv(h.fd(), chunk, sizeof chunk, MSG_DONTWAIT) : ::read(h.fd(), chunk, sizeof chunk);
      if (n < 0) {
        if (errno == EINTR) continue;
        // Nothing more to read for now: back to the outer loop, which waits with a new limit.
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        return Bad(handleError(errno, "recv", h));
      }
      // The peer has closed. An unfinished message in acc is dropped, and recvMsgExt recognises
      // this error type as the end of the connection.
      if (n == 0) return Bad(IOError(IOErrorType::EndOfFile, "recv", "", std::nullopt, h.name()));
      auto len = static_cast<std::size_t>(n);
      const void* eom = std::memchr(chunk, kEom, len);
      std::size_t upto = eom ? static_cast<std::size_t>(static_cast<const char*>(eom) - chunk) : len;
      // Checked before the append, so acc never grows beyond cap. The terminator is not counted: a
      // message of exactly cap bytes passes.
      if (acc.size() + upto > cap) return Bad(tooLong(cap));
      reserveChunk(acc, cap);
      acc.append(chunk, upto);
      ascii = ascii && isAscii(chunk, upto);
      // Returns the message and what followed its terminator. For a chunk of 5 bytes, "ab",
      // terminator, "cd", upto is 2 and the rest is the 2 bytes from offset 3.
      if (eom) return Ok(R(std::move(acc), std::string(chunk + upto + 1, len - upto - 1)));
      // A read from a pipe could block, so each one needs its own wait first.
      if (!h.isSocket()) break;
    }
  }
}

}  // namespace

IOResult<std::pair<std::string, std::string>> recvUpdate(const ConnectConfig& conf, const Handle& h,
                                                         std::string acc) {
  bool ascii = false;
  return receiveMessage(conf, h, std::move(acc), ascii);
}

// Changes the buffer shared by all copies of the client and takes no lock, so only one thread may
// receive on a connection at a time.
IOResult<std::string> recvMsg(const Client& c) {
  std::string& buf = *c.rbuf;
  auto pos = buf.find(kEom);
  // One read may bring several messages. Those already complete are returned in order from the
  // buffer, without touching the socket or the time-out.
  if (pos != std::string::npos) {
    std::string msg = buf.substr(0, pos);
    buf = buf.substr(pos + 1);
    return Ok(decodeMessage(std::move(msg)));
  }
  // Without a terminator the whole buffer is the start of one message, and a single chunk can
  // already exceed a small limit.
  if (buf.size() > c.clientConfig.maxMsgSize) return Bad(tooLong(c.clientConfig.maxMsgSize));
  bool ascii = false;
  // Receives a copy of buf, which is replaced only on success. After an error the bytes read in
  // this call are gone, so the stream cannot be resumed in step; handleOneMessage gives up the
  // connection then.
  auto r = receiveMessage(c.clientConfig, *c.rsocket, buf, ascii);
  if (r.isBad()) return Bad(std::move(r).error());
  auto [msg, rest] = std::move(r).value();
  buf = std::move(rest);
  // Plain ASCII is valid UTF-8 as it stands, which saves a second pass over the message.
  if (ascii) return Ok(std::move(msg));
  return Ok(decodeMessage(std::move(msg)));
}

// Sets a peer's hang-up apart from real errors: handleOneMessage logs the first at debug priority
// and warns about the second.
RecvResult recvMsgExt(const Client& c) {
  auto r = recvMsg(c);
  if (r.isOk()) return RecvResult::ok(std::move(r).value());
  if (r.error().type() == IOErrorType::EndOfFile) return RecvResult::connClosed();
  return RecvResult::error(r.error().text());
}

// ---- envelope ----

std::string buildCallJS(const JSValue& method, const JSValue& args) {
  return encodeJSON(JSValue::object({{strOfKey(MsgKeys::Method), method}, {strOfKey(MsgKeys::Args), args}}));
}

Result<JSObject> parseCallObject(std::string_view text) {
  auto v = parseJSON(text);
  if (v.isBad()) return Bad("parsing top-level JSON message: " + v.error());
  if (!v.value().isObject()) return Bad(std::string("parsing top-level JSON message: Unable to read JSObject"));
  return Ok(v.value().asObject());
}

std::string buildResponse(bool success, const JSValue& result) {
  return encodeJSON(
      JSValue::object({{strOfKey(MsgKeys::Success), JSValue::boolean(success)}, {strOfKey(MsgKeys::Result), result}}));
}

// The bad side carries two kinds of failure: a response that cannot be read, as a GenericError
// made here, and the exception that the server itself sent.
GenericResult<CorvelException, JSValue> parseResponse(std::string_view text) {
  using R = GenericResult<CorvelException, JSValue>;
  auto generic = [](std::string m) { return R::bad(CorvelException::GenericError(std::move(m))); };
  // These three bytes are U+FFFD, which recvMsg puts in place of malformed input. The test comes
  // before parsing, since the replaced text may still be well-formed JSON.
  if (text.find("\xEF\xBF\xBD") != std::string_view::npos)
    return generic("Failed to decode UTF-8, detected replacement char after decoding");
  auto v = parseJSON(text);
  if (v.isBad()) return generic("Parsing LUXI response: " + v.error());
  if (!v.value().isObject()) return generic("Parsing LUXI response: Unable to read JSObject");
  const JSObject& o = v.value().asObject();
  auto success = fromObj<bool>(o, strOfKey(MsgKeys::Success));
  if (success.isBad()) return generic(success.error());
  const JSValue* result = v.value().lookup(strOfKey(MsgKeys::Result));
  if (!result) return generic(buildNoKeyError(o, strOfKey(MsgKeys::Result)));
  if (success.value()) return R::ok(*result);
  // With success false, the result field must hold an encoded exception; anything else is reported
  // as a generic error.
  auto exc = fromJVal<CorvelException>(*result);
  if (exc.isBad()) return generic(exc.error());
  return R::bad(std::move(exc).value());
}

// ---- server socket ----

IOResult<HandlePtr> openServerSocket(const std::string& path) {
  auto addr = unixAddress(path);
  if (!addr) return Bad(ioErrorFromErrno(ENAMETOOLONG, "bind", path));
  auto fdr = newUnixSocket(path);
  if (fdr.isBad()) return Bad(std::move(fdr).error());
  auto h = std::make_shared<Handle>(fdr.value(), true);
  // Bind creates the socket file and fails with EADDRINUSE if the path already exists;
  // closeServerSocket removes the file.
  if (::bind(h->fd(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0)
    return Bad(ioErrorFromErrno(errno, "bind", path));
  return Ok(std::move(h));
}

IOResult<Server> connectServer(const ServerConfig& conf, bool setPermissions, const std::string& path) {
  auto s = openServerSocket(path);
  if (s.isBad()) return Bad(std::move(s).error());
  HandlePtr sock = s.value();
  // Must come after bind, which creates the file, and before listen: until then connections are
  // refused, so no client gets in under the earlier permissions.
  if (setPermissions)
    exitIfBad("Error - could not set socket properties", ensurePermissions(path, conf.connPermissions));
  while (::listen(sock->fd(), 5) != 0) {
    if (errno != EINTR) return Bad(ioErrorFromErrno(errno, "listen", path));
  }
  ConnectConfig cc = conf.connConfig;
  // The server's own message limit replaces the one in connConfig, and acceptClient copies this
  // configuration into every accepted client.
  cc.maxMsgSize = conf.connMaxMsgSize;
  return Ok(Server{sock, path, cc});
}

IOResult<HandlePtr> acceptSocket(const Handle& listening) {
  for (;;) {
    int fd = ::accept4(listening.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return Ok(std::make_shared<Handle>(fd, true));
    // A peer that went away while queued is not the server's failure.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    return Bad(handleError(errno, "accept", listening));
  }
}

IOResult<Client> acceptClient(const Server& s) {
  auto h = acceptSocket(*s.sSocket);
  if (h.isBad()) return Bad(std::move(h).error());
  return Ok(Client{h.value(), h.value(), std::make_shared<std::string>(), s.serverConfig});
}

// The socket is closed first, and stays closed even when removing the file fails and an error is
// returned.
IOResult<Unit> closeServerSocket(const HandlePtr& socket, const std::string& path) {
  closeClientSocket(socket);
  if (::unlink(path.c_str()) != 0) return Bad(ioErrorFromErrno(errno, "removeFile", path));
  return Ok();
}

IOResult<Unit> closeServer(const Server& s) { return closeServerSocket(s.sSocket, s.sPath); }

// ---- request loop ----

namespace {

// The first n characters (code points) of UTF-8 text.
std::string takeChars(const std::string& s, std::size_t n) {
  // Cuts between code points, so a multibyte character is never split. With two ASCII letters
  // around a two-byte one and n = 2, pos goes to 1 and then 3, and 3 bytes are returned.
  std::size_t pos = 0, count = 0;
  std::string_view sv(s);
  while (pos < s.size() && count < n) {
    decodeUtf8At(sv, pos);
    ++count;
  }
  return s.substr(0, pos);
}

// Searches the raw text, so a name inside a value or a longer word also counts. That only leads to
// more caution in logging; the redaction itself compares whole keys.
bool namesPrivateParams(std::string_view text) {
  for (const auto& p : privateParametersBlacklist())
    if (text.find(p) != std::string_view::npos) return true;
  return false;
}

bool isPrivateKey(const std::string& k) {
  for (const auto& p : privateParametersBlacklist())
    if (k == p) return true;
  return false;
}

// A request that names private parameters: its log text with their values redacted, or nothing
// when the text cannot be read (it is then not logged at all).
std::optional<std::string> redactedRequestText(const std::string& text) {
  auto v = parseJSON(text);
  if (v.isBad()) return std::nullopt;
  return encodeJSON(redactPrivateParams(v.value()));
}

void logReceived(const RecvResult& msg, bool debug, bool privateNames) {
  if (!debug) return;  // the line is at debug priority and would be dropped anyway
  std::string shown;
  if (privateNames) {
    auto red = redactedRequestText(msg.text);
    shown = red ? show(RecvResult::ok(*red)) : std::string("RecvOk <unreadable request naming private parameters>");
  } else {
    shown = show(msg);
  }
  logDebug("Received message (truncated): " + takeChars(shown, 500));
}

}  // namespace

// Builds a copy in which the whole value under a private key is replaced, whatever its type, at
// any depth of arrays and objects. Order and other values are kept.
JSValue redactPrivateParams(const JSValue& v) {
  if (v.isArray()) {
    JSArray out;
    out.reserve(v.asArray().size());
    for (const auto& e : v.asArray()) out.push_back(redactPrivateParams(e));
    return JSValue::array(std::move(out));
  }
  if (v.isObject()) {
    JSObject out;
    out.reserve(v.asObject().size());
    for (const auto& [k, e] : v.asObject())
      out.emplace_back(k, isPrivateKey(k) ? JSValue::string(redacted) : redactPrivateParams(e));
    return JSValue::object(std::move(out));
  }
  return v;
}

// Returns whether to keep the connection, and the response text. A request that cannot be parsed
// or bound is answered with a failure and ends the connection; otherwise the handler's request
// decides.
std::pair<bool, std::string> handleRequestText(const ErasedHandler& h, const std::string& text) {
  const bool privateNames = namesPrivateParams(text);
  auto failParse = [privateNames](const std::string& m) {
    std::string t = "Failed to parse request: " + m;
    // The reader's message may quote the text, and with it a private value.
    logWarning(privateNames ? std::string("Failed to parse request: <not logged: it names private parameters>") : t);
    return std::pair<bool, std::string>(false, buildResponse(false, JSValue::string(t)));
  };
  auto call = parseCall<JSValue, JSValue>(text);
  if (call.isBad()) return failParse(call.error());
  // Binding only prepares the request. It is carried out by exec further down, after its
  // description has been logged.
  auto bound = h(call.value().first, call.value().second);
  if (bound.isBad()) return failParse(bound.error());
  const BoundRequest& q = bound.value();
  // A request naming private parameters is described by its redacted text instead of the
  // handler's description, which may show their values.
  std::function<std::string()> longText = q.logLong;
  if (privateNames) {
    std::string red = redactedRequestText(text).value_or("<unreadable request>");
    longText = [red] { return red; };
  }
  if (isDebugMode()) logDebug("Request: " + longText());
  auto [keep, outcome] = q.exec();
  if (outcome.isOk()) {
    if (isDebugMode()) {
      // Redaction applies to the log alone; the response below carries the outcome unchanged.
      logDebug("Result (truncated): " + takeChars(encodeJSON(redactPrivateParams(outcome.value())), 2000));
      logDebug("Successfully handled " + q.logShort());
    }
    return {keep, buildResponse(true, outcome.value())};
  }
  // Not tied to debug mode, so the replaced longText matters here as well.
  logWarning("Failed to execute request " + longText() + ": " + show(outcome.error()));
  return {keep, buildResponse(false, showJSON(outcome.error()))};
}

namespace {

// One received message: whether to keep the connection.
bool handleOneMessage(const ErasedHandler& h, const Client& c) {
  RecvResult msg = recvMsgExt(c);
  bool debug = isDebugMode();
  // Only a received message has request text; the other kinds carry an error text or none.
  bool privateNames = msg.kind == RecvResult::Kind::Ok && namesPrivateParams(msg.text);
  if (debug && privateNames)
    logAlert("POSSIBLE LEAKING OF CONFIDENTIAL PARAMETERS. Daemon is running in debug mode. "
             "The request names private parameters; their values are redacted in the log.");
  logReceived(msg, debug, privateNames);
  switch (msg.kind) {
    case RecvResult::Kind::ConnClosed:
      logDebug("Connection closed");
      return false;
    case RecvResult::Kind::Error:
      logWarning("Error during message receiving: " + msg.text);
      return false;
    case RecvResult::Kind::Ok:
      break;
  }
  auto [keep, response] = handleRequestText(h, msg.text);
  auto sent = sendMsg(c, response);
  // A failed send overrides the handler's wish to keep the connection.
  if (sent.isBad()) {
    logWarning("Error while sending the response: " + sent.error().text());
    return false;
  }
  return keep;
}

}  // namespace

void clientLoopErased(const ErasedHandler& h, const Client& c) {
  // An exception from the handler would end the whole daemon: it ends this connection only.
  try {
    while (handleOneMessage(h, c)) std::this_thread::yield();
  } catch (const std::exception& e) {
    logWarning(std::string("Connection handler failed: ") + e.what());
  } catch (...) {
    logWarning("Connection handler failed");
  }
  // Reached after a normal end and after an exception alike.
  closeClient(c);
}

// Waits for one connection and returns once its thread has started, so a server calls this
// repeatedly.
IOResult<Unit> listenerErased(const ErasedHandler& h, const Server& s) {
  auto c = acceptClient(s);
  if (c.isBad()) return Bad(std::move(c).error());
  // The thread outlives this call, so it holds its own copy of the handler and owns the client.
  // Several such threads may run handler copies at once, so state the copies share needs its own
  // locking.
  std::thread([h, client = std::move(c).value()] { clientLoopErased(h, client); }).detach();
  return Ok();
}

}  // namespace corvel

CORVEL_DECLARATIONS(UDSServer) { r.enumeration<corvel::MsgKeys>(); }
