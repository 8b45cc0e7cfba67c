#include "Corvel/Objects/Instance.hpp"

#include "Corvel/Utils.hpp"

namespace corvel {

Field<int64_t> memorySizeParam(std::string key) {
  return specialNumericalField<int64_t>(parseUnitAssumeBinary, simpleField<int64_t>(std::move(key)));
}

CORVEL_DEFINE_PARAMS(Be, bep, CORVEL_BE_PARAM_FIELDS)

}  // namespace corvel
