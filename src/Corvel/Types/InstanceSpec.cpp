#include "Corvel/Types/InstanceSpec.hpp"

#include "Corvel/ConstantUtils.hpp"
#include "Corvel/THH/Registry.hpp"

namespace corvel::mirdex {

CORVEL_DEFINE_RECORD(ISpec, iSpec, CORVEL_MIRDEX_ISPEC_FIELDS)

}  // namespace corvel::mirdex

CORVEL_DECLARATIONS(TypesInstanceSpec) {
  using namespace corvel::mirdex;
  r.record<ISpec>();
  r.enumeration<AutoRepairType>();
  r.enumeration<AutoRepairResult>();
}
