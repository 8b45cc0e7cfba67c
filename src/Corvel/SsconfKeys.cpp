#include "Corvel/SsconfKeys.hpp"

#include "Corvel/THH/Registry.hpp"

#include "Corvel/THH/ConsNames.hpp"

namespace corvel {

std::string ssconfConstructorName(std::string_view key) { return "SS" + keyToCamelWords(key); }

std::string keyToFilename(std::string_view dir, SSKey key) {
  std::string path(dir);
  if (!path.empty() && path.back() != '/') path.push_back('/');
  path.append(sSFilePrefix).append(enumRawText(key));
  return path;
}

}  // namespace corvel

CORVEL_DECLARATIONS(SsconfKeys) {
  r.enumeration<corvel::SSKey>();
}
