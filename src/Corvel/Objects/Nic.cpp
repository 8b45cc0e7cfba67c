/*
 * Expands the NIC parameter and record field lists into their definitions.
 */
#include "Corvel/Objects/Nic.hpp"

namespace corvel {

CORVEL_DEFINE_PARAMS(Nic, nicp, CORVEL_NIC_PARAM_FIELDS)
CORVEL_DEFINE_RECORD(PartialNic, nic, CORVEL_PARTIAL_NIC_FIELDS)

}  // namespace corvel
