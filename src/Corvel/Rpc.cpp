/*
 * Sends a batch of prepared calls to node daemons over HTTPS and turns each reply into a payload
 * or a per-node error. runRpcEntries settles the port and certificate files, answers at once for
 * nodes that are offline or badly addressed, and hands the rest to execMultiCall together with
 * this thread's share; decodeRpcReply then judges each finished transfer. Outcomes come back in
 * entry order whichever path produced them. The share lives in thread-local state and is rebuilt
 * when a certificate file changes. The packed form of payloads and the texts of errors are also
 * made here.
 */
#include "Corvel/Rpc.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <limits>
#include <memory>

#include "Corvel/ConstantsBase.hpp"
#include "Corvel/Curl/Multi.hpp"
#include "Corvel/Path.hpp"
#include "Corvel/Utils/Base64.hpp"

namespace corvel {

void ShowTraits<RpcError>::showsPrec(int prec, const RpcError& e, std::string& out) {
  const char* name = "OfflineNodeError";
  switch (e.kind) {
    case RpcError::Kind::CurlLayerError: name = "CurlLayerError"; break;
    case RpcError::Kind::JsonDecodeError: name = "JsonDecodeError"; break;
    case RpcError::Kind::RpcResultError: name = "RpcResultError"; break;
    case RpcError::Kind::OfflineNodeError: out.append(name); return;
  }
  // Precedence 11 is that of a constructor argument, so the value x shows as (CurlLayerError "x")
  // there and without parentheses at 10 or below. The offline case has returned already, as a bare
  // name never needs them.
  if (prec >= 11) out.push_back('(');
  out.append(name);
  out.push_back(' ');
  appendQuoted(out, e.text);
  if (prec >= 11) out.push_back(')');
}

std::string explainRpcError(const RpcError& e) {
  switch (e.kind) {
    case RpcError::Kind::CurlLayerError: return "Curl error:" + e.text;
    case RpcError::Kind::JsonDecodeError: return "Error while decoding JSON from HTTP response: " + e.text;
    case RpcError::Kind::RpcResultError: return "Error reponse received from RPC server: " + e.text;
    case RpcError::Kind::OfflineNodeError: break;
  }
  return "Node is marked offline";
}

std::optional<int> systemServicePort(const std::string& service, const std::string& protocol) {
  servent entry{};
  servent* found = nullptr;
  std::array<char, 4096> buf{};
  // A missing service gives return value 0 with a null result, while a lookup failure such as a
  // too small buffer gives a non-zero value; both end as nullopt. The strings of the entry point
  // into buf, so nothing but the port number may leave this function.
  if (getservbyname_r(service.c_str(), protocol.c_str(), &entry, buf.data(), buf.size(), &found) != 0 ||
      found == nullptr)
    return std::nullopt;
  // The port is held in network byte order inside an int. On a little-endian machine port 80 reads
  // as 20480 until ntohs swaps its two bytes.
  return static_cast<int>(ntohs(static_cast<uint16_t>(found->s_port)));
}

int nodedPort(const ServicePortLookup& lookup) {
  return lookup(noded, "tcp").value_or(defaultNodedPort);
}

JSValue showCompressed(const Compressed& c) {
  const std::string& bytes = c.getCompressed;
  // The size before compression decides: 4095 bytes go out as [0, text], 4096 bytes as the zlib
  // and base64 pair. An empty payload is therefore plain.
  if (bytes.size() < kCompressThreshold)
    return JSValue::array({JSValue::integer(0), JSValue::string(bytesToJSONText(bytes))});
  return JSValue::array(
      {JSValue::integer(rpcEncodingZlibBase64), JSValue::string(encodeBase64(compressZlib(bytes)))});
}

Result<Compressed> readCompressed(const JSValue& v, std::size_t maxSize) {
  if (!v.isArray() || v.asArray().size() != 2) return Bad("Unable to read Pair");
  const JSValue& enc = v.asArray()[0];
  const JSValue& data = v.asArray()[1];
  if (!enc.isNumber()) return Bad("Unable to read Int");
  if (!data.isString()) return Bad("readJSON{Lazy.ByteString}: unable to parse string value");
  auto code = enc.asNumber().toInt64HalfEven();
  if (code.isBad()) return Bad(code.error());
  if (code.value() != 0 && code.value() != rpcEncodingZlibBase64)
    return Bad("Unknown RPC encoding type: " + show(code.value()));
  // Each character stands for one byte; a character that cannot be a byte is refused, not cut.
  auto bytes = jsonTextToBytes(data.asString());
  if (!bytes) return Bad("Compressed payload holds a character above U+00FF");
  if (code.value() == 0) return Ok(Compressed{std::move(*bytes)});
  // Base64 turns every 3 bytes, or a final part of them, into 4 characters, so a 10-byte stream
  // needs (10 + 2) / 3 * 4 = 16. Checking the text length first refuses an oversized payload
  // before memory is spent on decoding it.
  std::size_t maxText = (maxCompressedSize(maxSize) + 2) / 3 * 4;
  if (bytes->size() > maxText)
    return Bad("Zlib: compressed data too long for the decompressed-size limit of " +
               show(static_cast<uint64_t>(maxSize)) + " bytes");
  auto raw = decodeBase64(*bytes);
  if (raw.isBad()) return Bad("Base64: " + raw.error());
  auto plain = decompressZlib(raw.value(), maxSize);
  if (plain.isBad()) return Bad(plain.error());
  return Ok(Compressed{std::move(plain).value()});
}

void ShowTraits<Compressed>::showsPrec(int prec, const Compressed& c, std::string& out) {
  RecordShow(prec, "Compressed", out).field("getCompressed", ByteString{c.getCompressed}).done();
}

std::vector<EasyOption> commonRequestOptions() {
  // The header "Expect:" with no value stops libcurl from adding "Expect: 100-continue" to larger
  // POST bodies and waiting for the answer. The 5 seconds bound connecting alone; the whole
  // transfer has its own limit in rpcRequestOptions.
  return {{CURLOPT_FOLLOWLOCATION, 0L},
          {CURLOPT_SSL_VERIFYHOST, 0L},
          {CURLOPT_SSL_VERIFYPEER, 1L},
          {CURLOPT_SSLCERTTYPE, std::string("PEM")},
          {CURLOPT_SSLKEYTYPE, std::string("PEM")},
          {CURLOPT_CONNECTTIMEOUT, 5L},
          {CURLOPT_HTTPHEADER, std::vector<std::string>{"Expect:"}}};
}

namespace {

// The buffer has the size of an IPv6 address, which also holds the shorter IPv4 form. Its contents
// are discarded, as only the success value 1 matters.
bool isIpLiteral(const std::string& host) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// Labels of letters, digits and inner hyphens, separated by single dots.
bool isHostName(const std::string& host) {
  if (host.empty() || host.size() > 253) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = host.find('.', start);
    std::size_t end = dot == std::string::npos ? host.size() : dot;
    // An empty label fails here, so "a..b", ".a" and "a." are all refused. That test must stay
    // first: after a trailing dot, start equals the length and there is no label character to look
    // at.
    if (end == start || end - start > 63 || host[start] == '-' || host[end - 1] == '-') return false;
    for (std::size_t i = start; i < end; ++i) {
      char c = host[i];
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
      if (!ok) return false;
    }
    if (dot == std::string::npos) return true;
    start = dot + 1;
  }
}

bool isFileNotDirectory(const std::string& path) {
  std::error_code ec;
  auto st = std::filesystem::status(path, ec);
  return !ec && std::filesystem::exists(st) && !std::filesystem::is_directory(st);
}

// Which file is at a path, and which version of it: a rewritten or replaced file reads differently.
std::string fileIdentity(const std::string& path) {
  // The change time is included along with the modification time, so a file whose modification
  // time was set back after a rewrite still reads differently. A file that stays unreadable to
  // stat gives the same text each time and causes no rebuild.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return path + " (missing)";
  auto n = [](auto v) { return show(static_cast<int64_t>(v)); };
  return path + " " + n(st.st_dev) + ":" + n(st.st_ino) + ":" + n(st.st_size) + ":" + n(st.st_mtim.tv_sec) + "." +
         n(st.st_mtim.tv_nsec) + ":" + n(st.st_ctim.tv_sec) + "." + n(st.st_ctim.tv_nsec);
}

// Connections and TLS sessions kept between this thread's operations, valid for one version of
// the certificate files they were verified with: a renewed certificate must not be bypassed by a
// connection or session made under the old one.
struct RpcClientState {
  std::string certificates;
  std::unique_ptr<CurlShare> share;
};

thread_local RpcClientState rpcClientState;

CurlShare* rpcShareFor(const std::string& nodedCert, const std::string& clientCert) {
  std::string certificates = fileIdentity(nodedCert) + "\n" + fileIdentity(clientCert);
  // The identity is stored after the new share exists. If creating it throws, the share stays null
  // and the next call tries again, whatever the stored text says. The returned pointer remains
  // owned by the thread's state and dies with the next rebuild or dropRpcConnections.
  if (!rpcClientState.share || rpcClientState.certificates != certificates) {
    rpcClientState.share.reset();
    rpcClientState.share = std::make_unique<CurlShare>();
    rpcClientState.certificates = std::move(certificates);
  }
  return rpcClientState.share.get();
}

}  // namespace

// The same path serves as client certificate and as key, so that PEM file must hold both. This
// also applies to the node daemon certificate when runRpcEntries falls back to it.
std::vector<EasyOption> rpcRequestOptions(const std::string& body, int64_t timeout, const std::string& clientCert,
                                          const std::string& nodedCert) {
  // libcurl reads a time-out of 0 as none at all.
  int64_t seconds = std::clamp<int64_t>(timeout, 1, std::numeric_limits<uint32_t>::max());
  // Without clearing the directory that libcurl was built with, any certificate issued by a
  // system-trusted authority would pass for a node daemon, since host names are not checked.
  std::vector<EasyOption> opts = {{CURLOPT_POSTFIELDS, body},
                                  {CURLOPT_TIMEOUT, static_cast<long>(seconds)},
                                  {CURLOPT_SSLCERT, clientCert},
                                  {CURLOPT_SSLKEY, clientCert},
                                  {CURLOPT_CAINFO, nodedCert},
                                  {CURLOPT_CAPATH, nullptr}};
  for (auto& o : commonRequestOptions()) opts.push_back(std::move(o));
  opts.push_back({CURLOPT_PROTOCOLS_STR, std::string("https")});
  return opts;
}

void dropRpcConnections() { rpcClientState = RpcClientState{}; }

// The text has two meanings: the explanation when the code reports a failure, the HTTP body when
// it is curlOK. So the code must be examined before any parsing. A body [true, 5] yields the
// payload 5, and [false, "x"] yields an RpcResultError with text x.
RpcOutcome<JSValue> decodeRpcReply(const std::optional<CurlCode>& code, const std::string& text) {
  if (!code)
    return Bad(RpcError::curlLayerError("code: none, explanation: transfer ended without a completion message"));
  if (*code != curlOK)
    return Bad(RpcError::curlLayerError("code: " + curlCodeName(*code) + ", explanation: " + text));
  auto parsed = parseJSON(text);
  if (parsed.isBad()) return Bad(RpcError::jsonDecodeError(parsed.error()));
  const JSValue& v = parsed.value();
  if (!v.isArray() || v.asArray().size() != 2) return Bad(RpcError::jsonDecodeError("Unable to read Pair"));
  const JSValue& flag = v.asArray()[0];
  const JSValue& payload = v.asArray()[1];
  if (!flag.isBool()) return Bad(RpcError::jsonDecodeError("Unable to read Bool"));
  if (flag.asBool()) return Ok(payload);
  if (payload.isString()) return Bad(RpcError::rpcResultError(payload.asString()));
  // A failure flag with a payload that is not a string, such as [false, 5], counts as a decoding
  // error and carries the payload's readable text.
  return Bad(RpcError::jsonDecodeError(encodeJSONPretty(payload)));
}

Result<std::vector<RpcOutcome<JSValue>>> runRpcEntries(const std::vector<RpcEntry>& entries,
                                                       const RpcTransportEnv& env) {
  int port = nodedPort(env.portLookup ? env.portLookup : ServicePortLookup(systemServicePort));
  std::string cert = env.certFile ? env.certFile() : nodedCertFile();
  std::string clientCert = env.clientCertFile ? env.clientCertFile() : nodedClientCertFile();
  // Without a separate client certificate file, the node daemon certificate also identifies the
  // client. This has to happen before the options and the share are made, since both depend on the
  // final path.
  if (!isFileNotDirectory(clientCert)) clientCert = cert;

  std::vector<std::optional<RpcOutcome<JSValue>>> early(entries.size());
  std::vector<std::pair<std::vector<EasyOption>, std::string>> requests;
  // Maps a request's position to its entry, because skipped entries make the two differ. With
  // three entries and the first one offline, requestOf is {1, 2}, and result 0 belongs to entry 1.
  std::vector<std::size_t> requestOf;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const RpcEntry& e = entries[i];
    // The node pointer is followed without a check, so it must be non-null and stay valid during
    // the call.
    if (!e.acceptOffline && e.node->nodeOffline) {
      early[i] = Bad(RpcError::offlineNodeError());
      continue;
    }
    const std::string& host = e.node->nodePrimaryIp;
    // The address goes into the URL unescaped, so only an address or a host name may go there.
    if (!isIpLiteral(host) && !isHostName(host)) {
      early[i] = Bad(RpcError::curlLayerError("code: " + curlCodeName(CurlCode{CURLE_URL_MALFORMAT}) +
                                              ", explanation: node address is neither an IP address nor a host name: " +
                                              show(host)));
      continue;
    }
    std::string url = "https://" + (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
                      show(static_cast<int64_t>(port)) + "/" + e.name;
    requests.emplace_back(rpcRequestOptions(e.body, e.timeout, clientCert, cert), std::move(url));
    requestOf.push_back(i);
  }
  // When every entry was settled early, no share is requested or created.
  auto results = execMultiCall(requests, requests.empty() ? nullptr : rpcShareFor(cert, clientCert));
  // A failed batch discards the early outcomes too; the caller gets one error and no per-node
  // list.
  if (results.isBad()) return Bad(results.error());
  // The loop below pairs results with requests by position, so a differing count must stop here
  // before it indexes past the end or leaves a slot empty.
  if (results.value().size() != requests.size())
    throw ProgrammingError("Inconsistent results after recombination: " + show(static_cast<int64_t>(requests.size())) +
                           " requests, " + show(static_cast<int64_t>(results.value().size())) + " results");
  for (std::size_t k = 0; k < requests.size(); ++k) {
    const CurlResult& r = results.value()[k];
    early[requestOf[k]] = decodeRpcReply(r.code, r.text);
  }
  std::vector<RpcOutcome<JSValue>> out;
  out.reserve(entries.size());
  // Each slot is filled by now, either in the first loop or through requestOf, which makes the
  // dereference valid.
  for (auto& o : early) out.push_back(std::move(*o));
  return Ok(std::move(out));
}

}  // namespace corvel
