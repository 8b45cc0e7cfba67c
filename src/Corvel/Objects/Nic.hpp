// The NIC parameter sets (connection mode, link and VLAN of a network interface), filled and
// partial, and the NIC record of an instance.
#pragma once

#include <string>
#include <vector>

#include "Corvel/JSON/StandardFields.hpp"
#include "Corvel/Objects/Common.hpp"
#include "Corvel/THH/Params.hpp"
#include "Corvel/Types/Jobs.hpp"

namespace corvel {

// The VLAN is a text like the link; neither is interpreted here.
#define CORVEL_NIC_PARAM_FIELDS(F, X)                                     \
  F(X, Mode, (simpleField<NICMode>("mode")), NICMode)                     \
  F(X, Link, (simpleField<std::string>("link")), std::string)             \
  F(X, Vlan, (simpleField<std::string>("vlan")), std::string)
CORVEL_DECLARE_PARAMS(Nic, nicp, CORVEL_NIC_PARAM_FIELDS)

// One network interface of an instance. Nothing is checked beyond the JSON types: the MAC, the
// address, the network and the name are kept as read.
#define CORVEL_PARTIAL_NIC_FIELDS(F, X)                                                            \
  F(X, Mac, (simpleField<std::string>("mac")), std::string)                                        \
  F(X, Ip, (optionalField(simpleField<std::string>("ip"))), std::optional<std::string>)            \
  F(X, Nicparams, (simpleField<PartialNicParams>("nicparams")), PartialNicParams)                  \
  F(X, Network, (optionalField(simpleField<std::string>("network"))), std::optional<std::string>)  \
  F(X, Name, (optionalField(simpleField<std::string>("name"))), std::optional<std::string>)        \
  CORVEL_UUID_FIELDS(F, X)
CORVEL_DECLARE_RECORD(PartialNic, nic, CORVEL_PARTIAL_NIC_FIELDS)

// The UUID's bytes decoded as UTF-8, invalid sequences becoming U+FFFD.
inline std::string uuidOf(const PartialNic& n) { return toStringRepr(n.nicUuid); }

}  // namespace corvel
