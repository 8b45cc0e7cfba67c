#include "Corvel/Objects/Nic.hpp"

namespace corvel {

CORVEL_DEFINE_PARAMS(Nic, nicp, CORVEL_NIC_PARAM_FIELDS)

}  // namespace corvel
