/*
 * Reports a failed index lookup by throwing a ProgrammingError naming the key.
 */
#include "Corvel/Mirdex/Container.hpp"

namespace corvel::mirdex {

void containerMissingIndex(int64_t idx) {
  throw ProgrammingError("Container.find: key " + show(idx) + " is not an element of the map");
}

}  // namespace corvel::mirdex
