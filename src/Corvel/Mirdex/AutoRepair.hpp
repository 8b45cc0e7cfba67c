// Auto-repair tags: the pending and result tags in which the repair tool keeps every repair of an
// instance from one run to the next, read into repair records and written from them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Corvel/Mirdex/Types.hpp"

namespace corvel::mirdex {

// The repair record a tag holds, with the tag's exact text; none for any other tag.
std::optional<AutoRepairData> readRepairTag(const std::string& tag);

// A record's fields from the texts of a tag; the jobs field is ids joined by "+".
std::optional<AutoRepairData> repairDataFromFields(const std::string& tag, std::string_view type,
                                                   std::string_view uuid, std::string_view time,
                                                   std::string_view jobs);

// Job ids from decimal texts; none when one is not a non-negative integer.
std::optional<std::vector<JobId>> readJobIds(const std::vector<std::string>& parts);

// The tag of a record: pending without a result, else a result tag. Whole seconds only.
std::string repairTagText(AutoRepairType type, const std::string& uuid, const ClockTime& time,
                          const std::vector<JobId>& jobs, const std::optional<AutoRepairResult>& result);

// A record together with the tag its fields give.
AutoRepairData withRepairTag(AutoRepairType type, const std::string& uuid, const ClockTime& time,
                             const std::vector<JobId>& jobs, const std::optional<AutoRepairResult>& result);

}  // namespace corvel::mirdex
