/*
 * Expands the field lists of the backend parameters and the instance record into their
 * definitions, and builds the fields that need special reading.
 */
#include "Corvel/Objects/Instance.hpp"

#include "Corvel/Utils.hpp"

namespace corvel {

Field<int64_t> memorySizeParam(std::string key) {
  return specialNumericalField<int64_t>(parseUnitAssumeBinary, simpleField<int64_t>(std::move(key)));
}

CORVEL_DEFINE_PARAMS(Be, bep, CORVEL_BE_PARAM_FIELDS)

Field<PrivateTextByKey> privateParamsField(std::string key) {
  // Holds its own copy of key, because the field keeps this reader after the function has
  // returned.
  auto read = [key](const JSObject&, const JSValue& v) -> Result<PrivateTextByKey> {
    if (!v.isObject())
      return Bad("Can't parse value for '" + key + "': Failed to load container, expected object but got " + redacted);
    return readJSONWithDesc<PrivateTextByKey>(key, v);
  };
  return defaultField(PrivateTextByKey{}, customField<PrivateTextByKey>(read, nullptr, {}, simpleField<PrivateTextByKey>(key)));
}

CORVEL_DEFINE_FORTHCOMING(Instance, inst, Inst, CORVEL_INSTANCE_FIELDS)

}  // namespace corvel
