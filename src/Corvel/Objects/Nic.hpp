// The NIC parameter sets (connection mode, link and VLAN of a network interface), filled and
// partial.
#pragma once

#include <string>
#include <vector>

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

}  // namespace corvel
