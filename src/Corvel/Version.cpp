/*
 * Builds the text on the first call; later calls return the same string.
 */
#include "Corvel/Version.hpp"

#include "Corvel/BuildConfig.hpp"

namespace corvel {

const std::string& version() {
  static const std::string text = "(corvel) version v" + autoconf::versionFull;
  return text;
}

}  // namespace corvel
