// The bit pattern of a double, for results that must agree bit for bit.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

namespace mirdex_test {

inline uint64_t bits(double d) { return std::bit_cast<uint64_t>(d); }

// Whether two results mean the same: the same bits, or both not a number (a NaN's sign and payload
// carry no meaning, and follow the optimiser's choice of instructions).
inline bool sameValue(double a, double b) { return std::isnan(a) ? std::isnan(b) : bits(a) == bits(b); }

}  // namespace mirdex_test
