/*
 * Expands the parameter and policy field lists into their definitions and exposes the policy's
 * keys.
 */
#include "Corvel/Objects/Params.hpp"

namespace corvel {

CORVEL_DEFINE_PARAMS(ND, ndp, CORVEL_ND_PARAM_FIELDS)
CORVEL_DEFINE_PARAMS(ISpec, ispec, CORVEL_ISPEC_PARAM_FIELDS)
CORVEL_DEFINE_RECORD(MinMaxISpecs, mmis, CORVEL_MINMAX_ISPECS_FIELDS)
CORVEL_DEFINE_PARAM_PAIR(FilledIPolicy, PartialIPolicy, ipolicy, CORVEL_IPOLICY_PARAM_FIELDS)

const std::vector<std::string>& allIPolicyParamFields() {
  // The typed null pointer picks the overload for PartialIPolicy; no policy object is needed.
  return corvelParamDecl(static_cast<const PartialIPolicy*>(nullptr)).fields;
}

}  // namespace corvel
