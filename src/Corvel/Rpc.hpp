// Node daemon procedures: how a call is named, timed, encoded and decoded, the per-node error
// value, and the compressed form in which whole files travel inside a request.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/Codec.hpp"
#include "Corvel/Curl/Internal.hpp"
#include "Corvel/JSON.hpp"
#include "Corvel/Logging.hpp"
#include "Corvel/Objects/Node.hpp"
#include "Corvel/Show.hpp"

namespace corvel {

// ---------------------------------------------------------------------------------------------
// Errors

// Why one node's call failed; never an exception.
struct RpcError {
  enum class Kind { CurlLayerError, JsonDecodeError, RpcResultError, OfflineNodeError };
  Kind kind = Kind::OfflineNodeError;
  std::string text;  // empty for OfflineNodeError

  static RpcError curlLayerError(std::string s) { return {Kind::CurlLayerError, std::move(s)}; }
  static RpcError jsonDecodeError(std::string s) { return {Kind::JsonDecodeError, std::move(s)}; }
  static RpcError rpcResultError(std::string s) { return {Kind::RpcResultError, std::move(s)}; }
  static RpcError offlineNodeError() { return {Kind::OfflineNodeError, {}}; }

  friend bool operator==(const RpcError&, const RpcError&) = default;
};

// "CurlLayerError \"x\"", parenthesised as a constructor argument; OfflineNodeError bare.
template <>
struct ShowTraits<RpcError> {
  static void showsPrec(int prec, const RpcError& e, std::string& out);
};

std::string explainRpcError(const RpcError& e);

// One node's outcome: the procedure's result or the reason it failed.
template <class T>
using RpcOutcome = GenericResult<RpcError, T>;

template <class N, class T>
std::vector<std::pair<N, RpcError>> rpcErrors(const std::vector<std::pair<N, RpcOutcome<T>>>& outcomes) {
  std::vector<std::pair<N, RpcError>> out;
  for (const auto& [node, r] : outcomes)
    if (r.isBad()) out.emplace_back(node, r.error());
  return out;
}

// The log line for one failed node.
template <class N>
std::string rpcErrorLogLine(const N& node, const RpcError& e) {
  return "Error in the RPC HTTP reply from '" + show(node) + "': " + show(e);
}

// Logs every failed node at error level, in input order, and yields the failures.
template <class N, class T>
std::vector<std::pair<N, RpcError>> logRpcErrors(const std::vector<std::pair<N, RpcOutcome<T>>>& outcomes) {
  auto errs = rpcErrors(outcomes);
  for (const auto& [node, e] : errs) logError(rpcErrorLogLine(node, e));
  return errs;
}

// ---------------------------------------------------------------------------------------------
// Procedures

// One row per call type:
//   using Result = ...;                                         the procedure's result record
//   static std::string name(const Call&);                       procedure name, the URL path
//   static int64_t timeout(const Call&);                        whole-request time-out, seconds
//   static bool acceptOffline(const Call&);                     still sent to offline nodes
//   static RpcOutcome<Result> fill(const Call&, const JSValue&);  successful reply's payload
// and optionally
//   static std::string data(const Call&);                       own request body
// Without data, the body is the compact JSON array of the call's positional form.
template <class Call>
struct RpcCallTraits;

template <class Call>
using RpcResultOf = typename RpcCallTraits<Call>::Result;

template <class Call, class = void>
struct HasOwnRpcData : std::false_type {};
template <class Call>
struct HasOwnRpcData<Call, std::void_t<decltype(RpcCallTraits<Call>::data(std::declval<const Call&>()))>>
    : std::true_type {};

template <class Call>
std::string rpcCallName(const Call& c) {
  return RpcCallTraits<Call>::name(c);
}
template <class Call>
int64_t rpcCallTimeout(const Call& c) {
  return RpcCallTraits<Call>::timeout(c);
}
template <class Call>
std::string rpcCallData(const Call& c) {
  if constexpr (HasOwnRpcData<Call>::value)
    return RpcCallTraits<Call>::data(c);
  else
    return encodeJSON(JSValue::array(toJSArray(c)));
}
template <class Call>
bool rpcCallAcceptOffline(const Call& c) {
  return RpcCallTraits<Call>::acceptOffline(c);
}
template <class Call>
RpcOutcome<RpcResultOf<Call>> rpcResultFill(const Call& c, const JSValue& payload) {
  return RpcCallTraits<Call>::fill(c, payload);
}

// One prepared request of the client.
struct HttpClientRequest {
  std::string requestUrl;
  std::string requestData;
  std::vector<EasyOption> requestOpts;
};

// ---------------------------------------------------------------------------------------------
// Node daemon port

// Port of a (service, protocol) pair from the services database; nullopt when there is none.
using ServicePortLookup = std::function<std::optional<int>(const std::string& service, const std::string& protocol)>;

std::optional<int> systemServicePort(const std::string& service, const std::string& protocol);

// "corvel-noded"/"tcp", else the default node daemon port.
int nodedPort(const ServicePortLookup& lookup = systemServicePort);

// ---------------------------------------------------------------------------------------------
// Compressed payloads

// A payload that travels plain while small and as base64 of a zlib stream from 4096 bytes on;
// the choice is made on every writing.
struct Compressed {
  std::string getCompressed;  // the bytes
  friend auto operator<=>(const Compressed&, const Compressed&) = default;
};

inline Compressed packCompressed(std::string bytes) { return Compressed{std::move(bytes)}; }
// Text goes as its UTF-8 bytes, so ASCII stays as it is and nothing is cut to 8 bits.
inline Compressed toCompressed(std::string utf8) { return Compressed{std::move(utf8)}; }

inline constexpr std::size_t kCompressThreshold = 4096;

JSValue showCompressed(const Compressed& c);
// Reads one value, the decompressed payload bounded by maxSize bytes.
Result<Compressed> readCompressed(const JSValue& v, std::size_t maxSize = kMaxDecompressedSize);

template <>
struct ShowTraits<Compressed> {
  static void showsPrec(int prec, const Compressed& c, std::string& out);
};

template <>
struct JSONTraits<Compressed> {
  static JSValue show(const Compressed& c) { return showCompressed(c); }
  static Result<Compressed> read(const JSValue& v) { return readCompressed(v); }
};

// ---------------------------------------------------------------------------------------------
// Transport

// The fixed options that end every request's option list.
std::vector<EasyOption> commonRequestOptions();

// The options of one request, in order: the body, the time-out (at least one second), the client
// certificate and key, the node daemon certificate as the only certificate authority (the
// system's certificate directory is cleared), the common options, and HTTPS as the only protocol.
std::vector<EasyOption> rpcRequestOptions(const std::string& body, int64_t timeout, const std::string& clientCert,
                                          const std::string& nodedCert);

// Closes the connections and forgets the TLS sessions that this thread's node calls keep between
// operations. They are also dropped by themselves when a certificate file changes.
void dropRpcConnections();

// Where an operation finds the node daemon port and the certificates.
struct RpcTransportEnv {
  ServicePortLookup portLookup = systemServicePort;
  std::function<std::string()> certFile;        // default: the node daemon certificate
  std::function<std::string()> clientCertFile;  // default: the client certificate
};

// One prepared node call: the node, whether it is skipped as offline, and what to send.
struct RpcEntry {
  const Node* node;
  bool acceptOffline;
  std::string name;
  int64_t timeout;
  std::string body;
};

// Sends every entry that is not skipped in one parallel batch; gives per entry the reply's
// payload (success flag true) or the node's error. A batch that cannot run fails as a whole.
Result<std::vector<RpcOutcome<JSValue>>> runRpcEntries(const std::vector<RpcEntry>& entries,
                                                       const RpcTransportEnv& env);

// The decoded (success, payload) reply of one transfer.
RpcOutcome<JSValue> decodeRpcReply(const std::optional<CurlCode>& code, const std::string& text);

template <class Call>
using RpcOutcomes = std::vector<std::pair<Node, RpcOutcome<RpcResultOf<Call>>>>;

// Each node gets its own call; outcomes in input order, every failure logged.
template <class Call>
Result<RpcOutcomes<Call>> executeRpcCalls(const std::vector<std::pair<Node, Call>>& calls,
                                          const RpcTransportEnv& env = {}) {
  std::vector<RpcEntry> entries;
  entries.reserve(calls.size());
  for (const auto& [node, call] : calls)
    entries.push_back({&node, rpcCallAcceptOffline(call), rpcCallName(call), rpcCallTimeout(call), rpcCallData(call)});
  auto replies = runRpcEntries(entries, env);
  if (replies.isBad()) return Bad(replies.error());
  RpcOutcomes<Call> out;
  out.reserve(calls.size());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const auto& reply = replies.value()[i];
    if (reply.isBad())
      out.emplace_back(calls[i].first, Bad(reply.error()));
    else
      out.emplace_back(calls[i].first, rpcResultFill(calls[i].second, reply.value()));
  }
  logRpcErrors(out);
  return Ok(std::move(out));
}

// The same call to every node; the body is computed once.
template <class Call>
Result<RpcOutcomes<Call>> executeRpcCall(const std::vector<Node>& nodes, const Call& call,
                                         const RpcTransportEnv& env = {}) {
  std::string body = rpcCallData(call);
  bool acceptOffline = rpcCallAcceptOffline(call);
  std::string name = rpcCallName(call);
  int64_t timeout = rpcCallTimeout(call);
  std::vector<RpcEntry> entries;
  entries.reserve(nodes.size());
  for (const auto& node : nodes) entries.push_back({&node, acceptOffline, name, timeout, body});
  auto replies = runRpcEntries(entries, env);
  if (replies.isBad()) return Bad(replies.error());
  RpcOutcomes<Call> out;
  out.reserve(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const auto& reply = replies.value()[i];
    if (reply.isBad())
      out.emplace_back(nodes[i], Bad(reply.error()));
    else
      out.emplace_back(nodes[i], rpcResultFill(call, reply.value()));
  }
  logRpcErrors(out);
  return Ok(std::move(out));
}

}  // namespace corvel
