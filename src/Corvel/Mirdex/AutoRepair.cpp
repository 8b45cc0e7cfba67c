/*
 * Converts repair records to and from the tags that store them: colon-separated fields behind a
 * pending or a result prefix. readRepairTag picks the form and passes the common fields to
 * repairDataFromFields, which gives no record if one of them does not parse. repairTagText writes
 * the same field order back, so the reading and the writing side have to change together.
 */
#include "Corvel/Mirdex/AutoRepair.hpp"

#include "Corvel/Mirdex/Tags/Constants.hpp"
#include "Corvel/Utils.hpp"

namespace corvel::mirdex {

std::optional<std::vector<JobId>> readJobIds(const std::vector<std::string>& parts) {
  std::vector<JobId> ids;
  ids.reserve(parts.size());
  for (const auto& p : parts) {
    auto n = tryRead<int64_t>("job id", p);
    // One bad part discards the whole list, so a record never carries only some of its jobs.
    if (n.isBad()) return std::nullopt;
    auto id = makeJobId(n.value());
    if (id.isBad()) return std::nullopt;
    ids.push_back(id.value());
  }
  return ids;
}

std::optional<AutoRepairData> repairDataFromFields(const std::string& tag, std::string_view type,
                                                   std::string_view uuid, std::string_view time,
                                                   std::string_view jobs) {
  auto t = autoRepairTypeFromRaw(std::string(type));
  if (t.isBad()) return std::nullopt;
  auto secs = tryRead<int64_t>("time", time);
  if (secs.isBad()) return std::nullopt;
  auto ids = readJobIds(sepSplit('+', jobs));
  if (!ids) return std::nullopt;
  // The result stays empty, as a pending tag needs it; readRepairTag sets arResult afterwards for
  // a result tag.
  return AutoRepairData{t.value(), std::string(uuid), ClockTime{secs.value(), 0}, std::move(*ids), std::nullopt, tag};
}

std::optional<AutoRepairData> readRepairTag(const std::string& tag) {
  if (auto rest = chompPrefix(autoRepairTagPending, tag)) {
    const auto f = sepSplit(':', *rest);
    if (f.size() == 4)
      if (auto d = repairDataFromFields(tag, f[0], f[1], f[2], f[3])) return d;
  }
  if (auto rest = chompPrefix(autoRepairTagResult, tag)) {
    const auto f = sepSplit(':', *rest);
    if (f.size() != 5) return std::nullopt;
    // The result text comes before the jobs, so the jobs are f[4] here and f[3] in a pending tag.
    auto d = repairDataFromFields(tag, f[0], f[1], f[2], f[4]);
    if (!d) return std::nullopt;
    auto r = autoRepairResultFromRaw(f[3]);
    if (r.isBad()) return std::nullopt;
    d->arResult = r.value();
    return d;
  }
  return std::nullopt;
}

std::string repairTagText(AutoRepairType type, const std::string& uuid, const ClockTime& time,
                          const std::vector<JobId>& jobs, const std::optional<AutoRepairResult>& result) {
  std::string out(result ? autoRepairTagResult : autoRepairTagPending);
  // With time 1700 and jobs 12 and 15, a pending tag ends in "1700:12+15"; a result goes between
  // the time and the jobs.
  out += autoRepairTypeToRaw(type) + ":" + uuid + ":" + std::to_string(time.seconds) + ":";
  if (result) out += autoRepairResultToRaw(*result) + ":";
  for (std::size_t i = 0; i < jobs.size(); ++i) out += (i ? "+" : "") + std::to_string(jobs[i].fromJobId);
  return out;
}

AutoRepairData withRepairTag(AutoRepairType type, const std::string& uuid, const ClockTime& time,
                             const std::vector<JobId>& jobs, const std::optional<AutoRepairResult>& result) {
  return AutoRepairData{type, uuid, time, jobs, result, repairTagText(type, uuid, time, jobs, result)};
}

}  // namespace corvel::mirdex
