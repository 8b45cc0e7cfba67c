#include "Corvel/Rpc.hpp"

#include <netdb.h>
#include <netinet/in.h>

#include <array>

#include "Corvel/ConstantsBase.hpp"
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
  if (getservbyname_r(service.c_str(), protocol.c_str(), &entry, buf.data(), buf.size(), &found) != 0 ||
      found == nullptr)
    return std::nullopt;
  return static_cast<int>(ntohs(static_cast<uint16_t>(found->s_port)));
}

int nodedPort(const ServicePortLookup& lookup) {
  return lookup(noded, "tcp").value_or(defaultNodedPort);
}

JSValue showCompressed(const Compressed& c) {
  const std::string& bytes = c.getCompressed;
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

}  // namespace corvel
