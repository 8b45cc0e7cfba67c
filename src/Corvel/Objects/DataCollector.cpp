/*
 * Defines the collector settings record and its combining forms, which return references to an
 * argument or to one shared default instead of building new settings.
 */
#include "Corvel/Objects/DataCollector.hpp"

#include "Corvel/Constants/Misc.hpp"
#include "Corvel/Objects/Common.hpp"

namespace corvel {

CORVEL_DEFINE_RECORD(DataCollectorConfig, dataCollector, CORVEL_DATA_COLLECTOR_FIELDS)

const DataCollectorConfig& emptyDataCollectorConfig() {
  // Widened before multiplying: in 32 bits an interval above 2147 would overflow when multiplied
  // by 1000000.
  static const DataCollectorConfig d{true, BigInt(int64_t{mondTimeInterval} * 1000000)};
  return d;
}

const DataCollectorConfig& sconcatDataCollectorConfig(const DataCollectorConfig& first,
                                                      const std::vector<DataCollectorConfig>& rest) {
  return rest.empty() ? first : rest.back();
}

const DataCollectorConfig& mconcatDataCollectorConfig(const std::vector<DataCollectorConfig>&) {
  return emptyDataCollectorConfig();
}

const DataCollectorConfig& stimesDataCollectorConfig(int64_t n, const DataCollectorConfig& x) {
  checkRepeatCount(n);
  return x;
}

}  // namespace corvel
