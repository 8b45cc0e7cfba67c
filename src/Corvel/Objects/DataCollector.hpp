// The cluster-wide setting of one monitoring data collector: whether it runs and how often.
#pragma once

#include <cstdint>
#include <vector>

#include "Corvel/JSON/BigIntJSON.hpp"
#include "Corvel/THH/Record.hpp"
#include "Corvel/Utils/BigInt.hpp"

namespace corvel {

// The interval has no bound: it is never narrowed to a machine integer.
#define CORVEL_DATA_COLLECTOR_FIELDS(F, X)                                                   \
  F(X, Active, (simpleField<bool>(dataCollectorStateActive)), bool)                          \
  F(X, Interval, (simpleField<BigInt>(dataCollectorParameterInterval)), BigInt)
CORVEL_DECLARE_RECORD(DataCollectorConfig, dataCollector, CORVEL_DATA_COLLECTOR_FIELDS)

// Active, every 10^6 times the monitoring interval.
const DataCollectorConfig& emptyDataCollectorConfig();

// The later setting wins whole; the earlier one is not consulted.
inline const DataCollectorConfig& combineDataCollectorConfig(const DataCollectorConfig&, const DataCollectorConfig& b) {
  return b;
}
// The last of a non-empty sequence given as its first setting and those after it.
const DataCollectorConfig& sconcatDataCollectorConfig(const DataCollectorConfig& first,
                                                      const std::vector<DataCollectorConfig>& rest);
// Combining from the right with the empty setting innermost, so the empty setting whatever the list.
const DataCollectorConfig& mconcatDataCollectorConfig(const std::vector<DataCollectorConfig>& xs);
// The setting itself; a count below 1 is a programming error.
const DataCollectorConfig& stimesDataCollectorConfig(int64_t n, const DataCollectorConfig& x);

}  // namespace corvel
