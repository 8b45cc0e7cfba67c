// The bit pattern of a double, for results that must agree bit for bit.
#pragma once

#include <bit>
#include <cstdint>

namespace mirdex_test {

inline uint64_t bits(double d) { return std::bit_cast<uint64_t>(d); }

}  // namespace mirdex_test
