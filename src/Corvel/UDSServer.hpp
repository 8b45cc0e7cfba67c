// Messages over Unix-domain stream sockets and pipe pairs: one message is the UTF-8 bytes of a text
// followed by the byte 0x03. Connecting, sending a message and each wait for input are bounded by
// time-outs; failures come back as IOError values, never as exceptions. On top of the transport: the
// call/response envelope, the listening server socket and the per-connection request loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/Errors.hpp"
#include "Corvel/JSON.hpp"
#include "Corvel/Runtime.hpp"  // FilePermissions
#include "Corvel/THH/Enum.hpp"
#include "Corvel/Utils/Files.hpp"
#include "Corvel/Utils/IoError.hpp"

namespace corvel {

template <class T>
using IOResult = GenericResult<IOError, T>;

// Bytes a receiver accepts before the end-of-message byte: clients trust their server more than a
// server trusts its peers.
inline constexpr std::size_t kClientMaxMsgSize = std::size_t{1} << 30;
inline constexpr std::size_t kServerMaxMsgSize = std::size_t{64} << 20;

// Time-outs in whole seconds: 0 fails at once, a negative value never expires. recvTmo bounds each
// wait for input, sendTmo the sending of one whole message.
struct ConnectConfig {
  int64_t recvTmo;
  int64_t sendTmo;
  std::size_t maxMsgSize = kClientMaxMsgSize;
  friend bool operator==(const ConnectConfig&, const ConnectConfig&) = default;
};

// One open descriptor in raw byte mode, shared by every copy of a Client. Closing twice does
// nothing; the last owner closes it if nobody did.
class Handle {
 public:
  Handle(int fd, bool socket);
  ~Handle();
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  int fd() const { return fd_; }
  bool isSocket() const { return socket_; }
  bool isOpen() const { return fd_ >= 0; }
  // "<socket: 5>", "<pipe: 7>", as error texts name the handle.
  std::string name() const;
  void close();
  // Gives the handle up in favour of its descriptor, which stays open; -1 when already given up.
  int release();

 private:
  int fd_;
  bool socket_;
  int shownFd_;
};
using HandlePtr = std::shared_ptr<Handle>;

// One end of a message channel. Copies share the handles and the buffer of unconsumed bytes; one
// thread at a time uses a Client.
struct Client {
  HandlePtr rsocket;
  HandlePtr wsocket;  // the same object as rsocket for a socket
  std::shared_ptr<std::string> rbuf;
  ConnectConfig clientConfig;
};

// The outcome of one receive as a value.
struct RecvResult {
  enum class Kind { ConnClosed, Error, Ok };
  Kind kind;
  std::string text;  // the error text or the message
  static RecvResult connClosed() { return {Kind::ConnClosed, {}}; }
  static RecvResult error(std::string e) { return {Kind::Error, std::move(e)}; }
  static RecvResult ok(std::string m) { return {Kind::Ok, std::move(m)}; }
  friend bool operator==(const RecvResult&, const RecvResult&) = default;
};

// RecvConnClosed, RecvError "text", RecvOk "text".
template <>
struct ShowTraits<RecvResult> {
  static void showsPrec(int prec, const RecvResult& r, std::string& out);
};

// ---- transport ----

IOResult<HandlePtr> openClientSocket(int64_t connectTmo, const std::string& path);
IOResult<Client> connectClient(const ConnectConfig& conf, int64_t connectTmo, const std::string& path);
// Two clients joined by two pipes: what one sends, the other receives.
IOResult<std::pair<Client, Client>> pipeClient(const ConnectConfig& conf);
// Closes the write handle, then the read handle.
void closeClient(const Client& c);
void closeClientSocket(const HandlePtr& h);
// Gives both handles up: (read descriptor, write descriptor). The client is unusable afterwards.
std::pair<int, int> clientToFd(const Client& c);
std::pair<HandlePtr, HandlePtr> clientToHandle(const Client& c);

IOResult<Unit> sendMsg(const Client& c, std::string_view text);
// One message; bytes after it stay in rbuf. A failure leaves rbuf as it was.
IOResult<std::string> recvMsg(const Client& c);
RecvResult recvMsgExt(const Client& c);
// Reads until an end-of-message byte arrives: (message bytes, bytes after it). acc holds the bytes
// of the message received so far; it has no end-of-message byte.
IOResult<std::pair<std::string, std::string>> recvUpdate(const ConnectConfig& conf, const Handle& h,
                                                         std::string acc);

// ---- envelope ----

#define CORVEL_MSG_KEYS_CASES(X) X(Method, "method") X(Args, "args") X(Success, "success") X(Result, "result")
CORVEL_DECLARE_ENUM_TEXT(MsgKeys, msgKeys, CORVEL_MSG_KEYS_CASES)

inline std::string strOfKey(MsgKeys k) { return msgKeysToRaw(k); }

std::string buildCallJS(const JSValue& method, const JSValue& args);

template <class M, class A>
std::string buildCall(const M& method, const A& args) {
  return buildCallJS(showJSON(method), showJSON(args));
}

// The top-level object of a call text, or the failure message.
Result<JSObject> parseCallObject(std::string_view text);

template <class M, class A>
Result<std::pair<M, A>> parseCall(std::string_view text) {
  auto obj = parseCallObject(text);
  if (obj.isBad()) return Bad(std::move(obj).error());
  auto m = fromObj<M>(obj.value(), strOfKey(MsgKeys::Method));
  if (m.isBad()) return Bad(std::move(m).error());
  auto a = fromObj<A>(obj.value(), strOfKey(MsgKeys::Args));
  if (a.isBad()) return Bad(std::move(a).error());
  return Ok(std::pair<M, A>(std::move(m).value(), std::move(a).value()));
}

std::string buildResponse(bool success, const JSValue& result);
GenericResult<CorvelException, JSValue> parseResponse(std::string_view text);

// ---- server socket ----

struct ServerConfig {
  FilePermissions connPermissions;
  ConnectConfig connConfig;
  std::size_t connMaxMsgSize = kServerMaxMsgSize;  // replaces connConfig's bound for accepted clients
};

struct Server {
  HandlePtr sSocket;
  std::string sPath;
  ConnectConfig serverConfig;
};

// A Unix-domain stream socket bound to the path, not yet listening.
IOResult<HandlePtr> openServerSocket(const std::string& path);
// Binds (an existing file is not removed), optionally sets the file's owner, group and mode (ending
// the run when that fails), and listens.
IOResult<Server> connectServer(const ServerConfig& conf, bool setPermissions, const std::string& path);
IOResult<HandlePtr> acceptSocket(const Handle& listening);
IOResult<Client> acceptClient(const Server& s);
// Closes the socket (unless closed), then removes the socket file.
IOResult<Unit> closeServerSocket(const HandlePtr& socket, const std::string& path);
IOResult<Unit> closeServer(const Server& s);

// ---- request loop ----

// The request callbacks of a daemon.
template <class Req, class Out>
struct Handler {
  std::function<Result<Req>(const JSValue& method, const JSValue& args)> hParse;
  std::function<std::string(const Req&)> hInputLogShort;
  std::function<std::string(const Req&)> hInputLogLong;
  // (keep the connection, outcome)
  std::function<std::pair<bool, GenericResult<CorvelException, Out>>(const Req&)> hExec;
};

// A parsed request with its handler callbacks bound, as the loop runs it.
struct BoundRequest {
  std::function<std::string()> logShort;
  std::function<std::string()> logLong;
  std::function<std::pair<bool, GenericResult<CorvelException, JSValue>>()> exec;
};
using ErasedHandler = std::function<Result<BoundRequest>(const JSValue& method, const JSValue& args)>;

template <class Req, class Out>
ErasedHandler eraseHandler(Handler<Req, Out> h) {
  auto shared = std::make_shared<const Handler<Req, Out>>(std::move(h));
  return [shared](const JSValue& method, const JSValue& args) -> Result<BoundRequest> {
    auto q = shared->hParse(method, args);
    if (q.isBad()) return Bad(std::move(q).error());
    auto req = std::make_shared<const Req>(std::move(q).value());
    return Ok(BoundRequest{
        [shared, req] { return shared->hInputLogShort(*req); },
        [shared, req] { return shared->hInputLogLong(*req); },
        [shared, req]() -> std::pair<bool, GenericResult<CorvelException, JSValue>> {
          auto [keep, r] = shared->hExec(*req);
          return {keep, r.map([](const Out& o) { return showJSON(o); })};
        }});
  };
}

// Answers one request text: (keep the connection, response text). Exposed for tests.
std::pair<bool, std::string> handleRequestText(const ErasedHandler& h, const std::string& text);
// Serves the client until it is closed; nothing escapes.
void clientLoopErased(const ErasedHandler& h, const Client& c);
// Accepts one connection and serves it on a thread of its own.
IOResult<Unit> listenerErased(const ErasedHandler& h, const Server& s);

template <class Req, class Out>
void clientLoop(const Handler<Req, Out>& h, const Client& c) {
  clientLoopErased(eraseHandler(h), c);
}

template <class Req, class Out>
IOResult<Unit> listener(const Handler<Req, Out>& h, const Server& s) {
  return listenerErased(eraseHandler(h), s);
}

// The values of private parameters in a JSON value replaced, at any depth.
JSValue redactPrivateParams(const JSValue& v);

}  // namespace corvel
