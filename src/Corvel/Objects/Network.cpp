/*
 * Converts IPv4 addresses and networks between octets, numbers, text and JSON, and expands the
 * field lists of two records. The JSON readers accept strings only and hand them to the text
 * readers, which split on the separator, parse each piece as a uint8_t and pass the first failure
 * up as Bad. Stepping to the next address goes through the number form, so a carry between octets
 * is plain arithmetic.
 */
#include "Corvel/Objects/Network.hpp"

#include "Corvel/ConstantsBase.hpp"
#include "Corvel/Utils.hpp"

namespace corvel {

std::vector<uint8_t> ip4AddressToList(const Ip4Address& a) { return {a.first, a.second, a.third, a.fourth}; }

int64_t ip4AddressToNumber(const Ip4Address& a) {
  int64_t n = 0;
  for (uint8_t o : ip4AddressToList(a)) n = n * 256 + o;
  return n;
}

Ip4Address ip4AddressFromNumber(__int128 n) {
  const __int128 m = __int128{1} << 32;
  __int128 r = n % m;
  // The remainder takes the sign of the dividend in C++, so a negative n needs one more modulus:
  // -1 becomes 4294967295, which is 255.255.255.255.
  if (r < 0) r += m;
  auto v = static_cast<uint32_t>(r);
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}

Ip4Address nextIp4Address(const Ip4Address& a) { return ip4AddressFromNumber(__int128{ip4AddressToNumber(a)} + 1); }

std::string ip4AddressText(const Ip4Address& a) {
  return std::to_string(a.first) + "." + std::to_string(a.second) + "." + std::to_string(a.third) + "." +
         std::to_string(a.fourth);
}

std::string ip4NetworkText(const Ip4Network& n) {
  return ip4AddressText(n.ip4netAddr) + "/" + std::to_string(n.ip4netMask);
}

Result<Ip4Address> readIp4Address(std::string_view s) {
  std::vector<std::string> parts = sepSplit('.', s);
  // The count is checked before any octet is parsed, so the loop below can index parts 0 to 3
  // freely.
  if (parts.size() != 4) return Bad("Can't parse IPv4 address from string " + std::string(s));
  static const char* const labels[4] = {"first octect", "second octet", "third octet", "fourth octet"};
  uint8_t o[4];
  for (int i = 0; i < 4; ++i) {
    auto r = tryRead<uint8_t>(labels[i], parts[i]);
    if (r.isBad()) return Bad(std::move(r).error());
    o[i] = r.value();
  }
  return Ok(Ip4Address{o[0], o[1], o[2], o[3]});
}

Result<Ip4Network> readIp4Network(std::string_view s) {
  std::vector<std::string> parts = sepSplit('/', s);
  if (parts.size() != 2) return Bad("Can't parse IPv4 network from string " + std::string(s));
  auto addr = readIp4Address(parts[0]);
  if (addr.isBad()) return Bad(std::move(addr).error());
  auto mask = tryRead<uint8_t>("parsing netmask", parts[1]);
  if (mask.isBad()) return Bad(std::move(mask).error());
  // A uint8_t lets through values up to 255, so the prefix length needs its own bound: 32 passes,
  // 33 is refused.
  if (mask.value() > 32)
    return Bad("Invalid netmask " + std::to_string(mask.value()) + " from string " + std::string(s));
  return Ok(Ip4Network{addr.value(), mask.value()});
}

namespace {
// Puts the offending value itself into the message, so the error shows what was received instead
// of a string.
std::string invalidJSON(const JSValue& v, std::string_view what) {
  std::string out = "Invalid JSON value ";
  showsPrec(0, v, out);
  out.append(" for an IPv4 ").append(what);
  return out;
}
}  // namespace

JSValue JSONTraits<Ip4Address>::show(const Ip4Address& a) { return JSValue::string(ip4AddressText(a)); }
Result<Ip4Address> JSONTraits<Ip4Address>::read(const JSValue& v) {
  if (!v.isString()) return Bad(invalidJSON(v, "address"));
  return readIp4Address(v.asString());
}
JSValue JSONTraits<Ip4Network>::show(const Ip4Network& n) { return JSValue::string(ip4NetworkText(n)); }
Result<Ip4Network> JSONTraits<Ip4Network>::read(const JSValue& v) {
  if (!v.isString()) return Bad(invalidJSON(v, "network"));
  return readIp4Network(v.asString());
}

// Two-way choice: a value other than IpFamilyV4 yields the IPv6 version.
int64_t ipFamilyToVersion(IpFamily f) { return f == IpFamily::IpFamilyV4 ? ip4Version : ip6Version; }

Field<std::string> nonEmptyTextField(std::string key) {
  // Emptiness is checked on reading, by going through NonEmptyString and unwrapping it; the writer
  // emits the held text as it is. The key is captured by value because the returned field outlives
  // this call's parameter.
  return customField<std::string>(
      [key](const JSObject&, const JSValue& v) -> Result<std::string> {
        auto r = readJSONWithDesc<NonEmptyString>(key, v);
        if (r.isBad()) return Bad(std::move(r).error());
        return Ok(std::string(fromNonEmpty(r.value())));
      },
      [](const std::string& x) { return std::make_pair(JSValue::string(x), JSObject{}); }, {},
      simpleField<std::string>(key, "NonEmptyString"));
}

CORVEL_DEFINE_RECORD(MasterNetworkParameters, masterNetworkParameters, CORVEL_MASTER_NETWORK_PARAMETERS_FIELDS)
CORVEL_DEFINE_RECORD(Network, network, CORVEL_NETWORK_FIELDS)

}  // namespace corvel
