// The backend parameter sets of instances (memory bounds, virtual CPUs, balancing flags and spindle
// use), filled and partial.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Corvel/Objects/Common.hpp"
#include "Corvel/THH/Params.hpp"

namespace corvel {

// The memory sizes are mebibytes, read from a number or from a size text whose decimal units
// count as binary ("2G" is 2048).
Field<int64_t> memorySizeParam(std::string key);

#define CORVEL_BE_PARAM_FIELDS(F, X)                                             \
  F(X, Minmem, (memorySizeParam("minmem")), int64_t)                             \
  F(X, Maxmem, (memorySizeParam("maxmem")), int64_t)                             \
  F(X, Vcpus, (simpleField<int64_t>("vcpus")), int64_t)                          \
  F(X, AutoBalance, (simpleField<bool>("auto_balance")), bool)                   \
  F(X, AlwaysFailover, (simpleField<bool>("always_failover")), bool)             \
  F(X, SpindleUse, (simpleField<int64_t>("spindle_use")), int64_t)
CORVEL_DECLARE_PARAMS(Be, bep, CORVEL_BE_PARAM_FIELDS)

}  // namespace corvel
