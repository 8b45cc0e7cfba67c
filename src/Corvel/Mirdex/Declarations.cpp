// The planning model's declarations, for the registry of all declarations.
#include "Corvel/Mirdex/Nic.hpp"
#include "Corvel/Mirdex/Types.hpp"
#include "Corvel/THH/Registry.hpp"

CORVEL_DECLARATIONS(Mirdex) {
  using namespace corvel::mirdex;
  r.enumeration<FailMode>();
  r.enumeration<Mode>();
  r.enumeration<MirrorType>();
  r.record<MinMaxISpecs>();
  r.record<IPolicy>();
}
