// Job ids in tests: the id of a number known to be valid.
#pragma once

#include <cstdint>

#include "Corvel/Types/Jobs.hpp"

namespace mirdex_test {

inline corvel::JobId jid(int64_t n) { return corvel::makeJobId(n).value(); }

}  // namespace mirdex_test
