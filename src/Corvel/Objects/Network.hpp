// IPv4 addresses and networks, the IP family, the master network parameters sent to node daemons,
// and the cluster's networks with their address pools.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/BuildConfig.hpp"
#include "Corvel/JSON.hpp"
#include "Corvel/JSON/StandardFields.hpp"
#include "Corvel/Objects/BitArray.hpp"
#include "Corvel/Objects/Common.hpp"
#include "Corvel/Show.hpp"
#include "Corvel/THH/Enum.hpp"
#include "Corvel/THH/Record.hpp"
#include "Corvel/Types/Values.hpp"

namespace corvel {

// ---- IPv4 ----------------------------------------------------------------------------------------

// Four octets, the first the most significant. Ordering follows the address's number.
struct Ip4Address {
  // Keep the members in this order: the defaulted comparison and the brace initialisers both
  // depend on it.
  uint8_t first = 0, second = 0, third = 0, fourth = 0;
  friend auto operator<=>(const Ip4Address&, const Ip4Address&) = default;
  friend bool operator==(const Ip4Address&, const Ip4Address&) = default;
};

inline Ip4Address mkIp4Address(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return {a, b, c, d}; }

// The address exactly as written (host bits kept) and a prefix length; only the readers check it.
struct Ip4Network {
  Ip4Address ip4netAddr;
  uint8_t ip4netMask = 0;
  friend bool operator==(const Ip4Network&, const Ip4Network&) = default;
};

// Takes the mask without a range check, so callers must keep it within 0 to 32; a larger one would
// be printed by ip4NetworkText but refused by readIp4Network.
inline Ip4Network mkIp4Network(Ip4Address a, uint8_t mask) { return {a, mask}; }

// The octets in order, most significant first, as ip4AddressToNumber needs them.
std::vector<uint8_t> ip4AddressToList(const Ip4Address& a);
// The result lies between 0 and 4294967295, so it is never negative and ip4AddressFromNumber turns
// it back into the same address.
int64_t ip4AddressToNumber(const Ip4Address& a);
// The address of n modulo 2^32 (floor division, so negative numbers wrap around).
Ip4Address ip4AddressFromNumber(__int128 n);
Ip4Address nextIp4Address(const Ip4Address& a);

std::string ip4AddressText(const Ip4Address& a);
std::string ip4NetworkText(const Ip4Network& n);
// Needs exactly four parts separated by dots, each readable as a uint8_t. A failing octet is
// reported under its position.
Result<Ip4Address> readIp4Address(std::string_view s);
Result<Ip4Network> readIp4Network(std::string_view s);

template <>
struct ShowTraits<Ip4Address> {
  // The precedence is ignored because the text is a single token that never needs parentheses.
  static void showsPrec(int, const Ip4Address& a, std::string& out) { out += ip4AddressText(a); }
};
template <>
struct ShowTraits<Ip4Network> {
  static void showsPrec(int, const Ip4Network& n, std::string& out) { out += ip4NetworkText(n); }
};
// Uses the dotted text as the JSON form, so reading follows the same rules as readIp4Address; a
// JSON number is refused.
template <>
struct JSONTraits<Ip4Address> {
  static JSValue show(const Ip4Address& a);
  static Result<Ip4Address> read(const JSValue& v);
};
template <>
struct JSONTraits<Ip4Network> {
  static JSValue show(const Ip4Network& n);
  static Result<Ip4Network> read(const JSValue& v);
};

// ---- IP family -----------------------------------------------------------------------------------

// Travels as the platform's socket address-family number.
#define CORVEL_IP_FAMILY_CASES(X) X(IpFamilyV4, autoconf::pyAfInet4) X(IpFamilyV6, autoconf::pyAfInet6)
// The address-family number comes from the build configuration because the IPv6 one differs
// between platforms. It is not the IP version, which ipFamilyToVersion gives.
CORVEL_DECLARE_ENUM_INT(IpFamily, ipFamily, CORVEL_IP_FAMILY_CASES)
CORVEL_ENUM_JSON(IpFamily)

int64_t ipFamilyToVersion(IpFamily f);

// ---- master network parameters -------------------------------------------------------------------

#define CORVEL_MASTER_NETWORK_PARAMETERS_FIELDS(F, X)                   \
  F(X, Uuid, (simpleField<std::string>("uuid")), std::string)           \
  F(X, Ip, (simpleField<std::string>("ip")), std::string)               \
  F(X, Netmask, (simpleField<int64_t>("netmask")), int64_t)             \
  F(X, Netdev, (simpleField<std::string>("netdev")), std::string)       \
  F(X, IpFamily, (simpleField<IpFamily>("ip_family")), IpFamily)
// The address stays plain text and the netmask a plain integer here; neither goes through the IPv4
// readers above, so their checks do not apply.
CORVEL_DECLARE_RECORD(MasterNetworkParameters, masterNetworkParameters, CORVEL_MASTER_NETWORK_PARAMETERS_FIELDS)

// ---- networks ------------------------------------------------------------------------------------

// The reservation bits of a network; which address a bit stands for is not decided here.
struct AddressPool {
  BitArray apReservations;
  friend bool operator==(const AddressPool&, const AddressPool&) = default;
  // Ordering is whatever BitArray defines, and the deduced return type follows it.
  friend auto operator<=>(const AddressPool& a, const AddressPool& b) {
    return a.apReservations <=> b.apReservations;
  }
};

template <>
struct ShowTraits<AddressPool> {
  static void showsPrec(int prec, const AddressPool& p, std::string& out) {
    // Shown as a record with a named field, unlike its JSON form; here the precedence is passed
    // on.
    RecordShow r(prec, "AddressPool", out);
    r.field("apReservations", p.apReservations);
    r.done();
  }
};
template <>
struct JSONTraits<AddressPool> {
  // The pool is written as the bit array's own JSON, with no object around it, so read must decode
  // the same bare value.
  static JSValue show(const AddressPool& p) { return showJSON(p.apReservations); }
  static Result<AddressPool> read(const JSValue& v) {
    auto r = readJSON<BitArray>(v);
    if (r.isBad()) return Bad(std::move(r).error());
    return Ok(AddressPool{std::move(r).value()});
  }
};

// A text that must not be empty ("Received empty value for non-empty list"), held as plain text.
Field<std::string> nonEmptyTextField(std::string key);

// One list drives both the declaration below and the definition in Network.cpp, so a field changed
// here changes in both. The IPv4 network and gateway are typed and thus checked on reading, while
// their IPv6 counterparts are kept as text. An absent pool is distinct from a pool that is present
// but has no bits.
#define CORVEL_NETWORK_FIELDS(F, X)                                                                         \
  F(X, Name, (nonEmptyTextField("name")), std::string)                                                       \
  F(X, MacPrefix, (optionalField(simpleField<std::string>("mac_prefix"))), std::optional<std::string>)       \
  F(X, Network, (simpleField<Ip4Network>("network")), Ip4Network)                                            \
  F(X, Network6, (optionalField(simpleField<std::string>("network6"))), std::optional<std::string>)          \
  F(X, Gateway, (optionalField(simpleField<Ip4Address>("gateway"))), std::optional<Ip4Address>)              \
  F(X, Gateway6, (optionalField(simpleField<std::string>("gateway6"))), std::optional<std::string>)          \
  F(X, Reservations, (optionalField(simpleField<AddressPool>("reservations"))), std::optional<AddressPool>)  \
  F(X, ExtReservations, (optionalField(simpleField<AddressPool>("ext_reservations"))),                       \
    std::optional<AddressPool>)                                                                              \
  CORVEL_UUID_FIELDS(F, X)                                                                                   \
  CORVEL_CALENDAR_TIMESTAMP_FIELDS(F, X)                                                                     \
  CORVEL_SERIAL_FIELDS(F, X)                                                                                 \
  CORVEL_TAGS_FIELDS(F, X)
CORVEL_DECLARE_RECORD(Network, network, CORVEL_NETWORK_FIELDS)

inline const TagSet& tagsOf(const Network& n) { return n.networkTags; }
// These accessors rely on the "network" prefix that the declaration gives to each selector.
inline int64_t serialOf(const Network& n) { return n.networkSerial; }
// Returns a new string, since the stored bytes must be decoded first; the tags and timestamps are
// returned by reference.
inline std::string uuidOf(const Network& n) { return toStringRepr(n.networkUuid); }
// The reference points into the record, so it must not be used after the network is destroyed or
// kept from a temporary.
inline const ClockTime& cTimeOf(const Network& n) { return n.networkCtime; }
inline const ClockTime& mTimeOf(const Network& n) { return n.networkMtime; }

}  // namespace corvel
