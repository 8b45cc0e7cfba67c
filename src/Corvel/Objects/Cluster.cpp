/*
 * Reads private OS parameters in two steps, a check of each OS's member that names the first bad
 * one and then the ordinary reader; it also formats user id ranges and defines the cluster record.
 */
#include "Corvel/Objects/Cluster.hpp"

namespace corvel {

Field<PrivateOsParamsByOs> privateOsParamsField(std::string key) {
  auto read = [key](const JSObject&, const JSValue& v) -> Result<PrivateOsParamsByOs> {
    const std::string prefix = "Can't parse value for '" + key + "': ";
    if (v.isObject()) {
      // Only the first failing member decides, so members are checked in object order.
      for (const auto& [name, inner] : v.asObject()) {
        if (!inner.isObject())
          return Bad(prefix + "key '" + name + "': Failed to load container, expected object but got " + redacted);
        auto r = readJSON<TextByKey>(inner);
        if (r.isBad()) return Bad(prefix + "key '" + name + "': " + r.error());
      }
    }
    // The loop only checks and drops what it parsed, so the result is built here. A value that is
    // no object skips the loop and is left to this reader.
    return readJSONWithDesc<PrivateOsParamsByOs>(key, v);
  };
  return customField<PrivateOsParamsByOs>(read, nullptr, {}, simpleField<PrivateOsParamsByOs>(key));
}

std::string formatUidRange(const UidRange& r) {
  if (r.first == r.second) return std::to_string(r.first);
  return std::to_string(r.first) + "-" + std::to_string(r.second);
}

CORVEL_DEFINE_RECORD(Cluster, cluster, CORVEL_CLUSTER_FIELDS)

}  // namespace corvel
