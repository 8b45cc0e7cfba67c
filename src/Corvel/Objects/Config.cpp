#include "Corvel/Objects/Config.hpp"

#include <string_view>

namespace corvel {

CORVEL_DEFINE_RECORD(ConfigData, config, CORVEL_CONFIG_DATA_FIELDS)

namespace {

void appendPair(std::string& out, bool& first, std::string_view key) {
  if (!first) out.push_back(',');
  first = false;
  out += encodeJSONString(key);
  out.push_back(':');
}

// A collection field: the container's object form (JSONTraits<GenericContainer>), each element's
// value built and written on its own.
template <class K, class V>
void appendCollection(std::string& out, bool& first, std::string_view key, const GenericContainer<K, V>& c) {
  appendPair(out, first, key);
  out.push_back('{');
  bool firstElement = true;
  for (const auto& [k, v] : c.fromContainer) {
    appendPair(out, firstElement, HasStringRepr<K>::toStringRepr(k));
    out += encodeJSON(showJSON(v));
  }
  out.push_back('}');
}

// Writes the collection field under the key; false (nothing written) for any other key. The
// collection fields are required, so their pairs are always written.
bool appendCollectionField(std::string& out, bool& first, std::string_view key, const ConfigData& c) {
  if (key == "nodes") appendCollection(out, first, key, c.configNodes);
  else if (key == "nodegroups") appendCollection(out, first, key, c.configNodegroups);
  else if (key == "instances") appendCollection(out, first, key, c.configInstances);
  else if (key == "networks") appendCollection(out, first, key, c.configNetworks);
  else if (key == "disks") appendCollection(out, first, key, c.configDisks);
  else if (key == "filters") appendCollection(out, first, key, c.configFilters);
  else return false;
  return true;
}

}  // namespace

void appendConfigData(std::string& out, const ConfigData& c) {
  // The declaration decides the keys, their order and how the small fields are written; only the
  // collections are streamed.
  out.push_back('{');
  bool first = true;
  JSObject pairs;
  for (const FieldSlot& slot : recordDecl<ConfigData>().fields()) {
    if (appendCollectionField(out, first, slot.info.fieldName, c)) continue;
    pairs.clear();
    slot.write(&c, pairs);
    for (const auto& [k, v] : pairs) {
      appendPair(out, first, k);
      out += encodeJSON(v);
    }
  }
  out.push_back('}');
}

std::string encodeConfigData(const ConfigData& c) {
  std::string out;
  appendConfigData(out, c);
  return out;
}

}  // namespace corvel
