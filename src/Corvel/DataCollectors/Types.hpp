// The monitoring daemon's reports and collectors: collector categories, the report envelope with
// its version and kind, the statuses of status collectors, and the description of a collector.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/JSON/Conv.hpp"
#include "Corvel/JSON/Value.hpp"
#include "Corvel/THH/Enum.hpp"
#include "Corvel/THH/Record.hpp"
#include "Corvel/Utils/BigInt.hpp"
#include "Corvel/Utils/ClockTime.hpp"
#include "Corvel/Utils/Read.hpp"

namespace corvel {

struct ConfigData;  // the cluster configuration document (Corvel/Objects)

// ---- categories ------------------------------------------------------------------------------

// What a collector reports on. The case names give the names ("DCInstance" -> "instance"), which
// travel in reports and form the path a collector's report is served under. Only the enumeration
// operations are declared here: a category has no raw value besides its name.
#define CORVEL_DC_CATEGORY_CASES(X) X(DCInstance, 0) X(DCStorage, 1) X(DCDaemon, 2) X(DCHypervisor, 3)
CORVEL_ENUM_INFO_(DCCategory, false, CORVEL_DC_CATEGORY_CASES, CORVEL_ENUM_NAME_ENTRY_)

// The category's name: its case name without the "DC", in lower case.
const std::string& getCategoryName(DCCategory c);
// Every name with its category, ordered by name.
const std::map<std::string, DCCategory>& categoryNames();

// In JSON a category is its name.
template <>
struct JSONTraits<DCCategory> {
  static JSValue show(DCCategory c) { return JSValue::string(getCategoryName(c)); }
  static Result<DCCategory> read(const JSValue& v);
};

// The text form read back: a case name as a whole word, in any number of parentheses; a list in
// brackets. White space may surround every token.
template <>
struct ReadTraits<DCCategory> {
  static std::optional<Reading<DCCategory>> reads(std::string_view text);
};
template <>
struct ReadTraits<std::vector<DCCategory>> {
  static std::optional<Reading<std::vector<DCCategory>>> reads(std::string_view text);
};

// ---- versions and kinds ----------------------------------------------------------------------

// A collector's version: DCVerBuiltin for the collectors built into the monitoring daemon
// (travelling as "B"), else a free text (DCVersion "text").
class DCVersion {
 public:
  DCVersion() = default;  // DCVerBuiltin
  explicit DCVersion(std::string text) : text_(std::move(text)) {}

  bool isBuiltin() const { return !text_.has_value(); }
  // The text of a version that is not the built-in one; asking the built-in one is a programming
  // error.
  const std::string& text() const;

  friend bool operator==(const DCVersion&, const DCVersion&) = default;

 private:
  std::optional<std::string> text_;
};

inline const DCVersion DCVerBuiltin{};

// Any text equal to the built-in version's reads back as DCVerBuiltin.
template <>
struct JSONTraits<DCVersion> {
  static JSValue show(const DCVersion& v);
  static Result<DCVersion> read(const JSValue& v);
};
template <>
struct ShowTraits<DCVersion> {
  static void showsPrec(int prec, const DCVersion& v, std::string& out);
};

// A performance report (0) or a status report (1).
enum class DCKind { DCKPerf, DCKStatus };

template <>
struct JSONTraits<DCKind> {
  static JSValue show(DCKind k) { return JSValue::integer(k == DCKind::DCKPerf ? 0 : 1); }
  static Result<DCKind> read(const JSValue& v);
};
template <>
struct ShowTraits<DCKind> {
  static void showsPrec(int, DCKind k, std::string& out) {
    out.append(k == DCKind::DCKPerf ? "DCKPerf" : "DCKStatus");
  }
};

// ---- reports ---------------------------------------------------------------------------------

// A collector's report. The timestamp counts nanoseconds since the epoch; a stamp made here is
// a whole number of microseconds.
#define CORVEL_DC_REPORT_FIELDS(F, X)                                                                  \
  F(X, Name, (simpleField<std::string>("name")), std::string)                                          \
  F(X, Version, (simpleField<DCVersion>("version")), DCVersion)                                        \
  F(X, FormatVersion, (simpleField<int64_t>("format_version")), int64_t)                               \
  F(X, Timestamp, (dcReportTimestampField()), int64_t)                                                 \
  F(X, Category, (optionalNullSerField(simpleField<DCCategory>("category"))), std::optional<DCCategory>) \
  F(X, Kind, (simpleField<DCKind>("kind")), DCKind)                                                    \
  F(X, Data, (simpleField<JSValue>("data")), JSValue)
CORVEL_DECLARE_RECORD(DCReport, dcReport, CORVEL_DC_REPORT_FIELDS)

// The report of the given fields, stamped with the clock's time (read once).
DCReport buildReport(std::string name, DCVersion version, int64_t formatVersion,
                     std::optional<DCCategory> category, DCKind kind, JSValue data,
                     const std::function<ClockTime()>& clock);
DCReport buildReport(std::string name, DCVersion version, int64_t formatVersion,
                     std::optional<DCCategory> category, DCKind kind, JSValue data);

// ---- statuses --------------------------------------------------------------------------------

// Severities, the later the worse. Statuses are only written: reading a code is refused.
enum class DCStatusCode { DCSCOk, DCSCTempBad, DCSCUnknown, DCSCBad };

template <>
struct JSONTraits<DCStatusCode> {
  static JSValue show(DCStatusCode c);
  static Result<DCStatusCode> read(const JSValue& v);
};
template <>
struct ShowTraits<DCStatusCode> {
  static void showsPrec(int, DCStatusCode c, std::string& out);
};

#define CORVEL_DC_STATUS_FIELDS(F, X)                       \
  F(X, Code, (dcStatusCodeField()), DCStatusCode)           \
  F(X, Message, (simpleField<std::string>("message")), std::string)
CORVEL_DECLARE_RECORD(DCStatus, dcStatus, CORVEL_DC_STATUS_FIELDS)

// The merged status of several checks: the worst code and every non-empty message in order.
using DCStatusSummary = std::pair<DCStatusCode, std::vector<std::string>>;

DCStatusSummary mergeStatuses(const std::pair<DCStatusCode, std::string>& next, DCStatusSummary acc);

// The report data with the status attached under "status": first in an object (replacing any
// "status" the data held, so the key appears once), or beside the data under "data" otherwise.
JSValue addStatus(const DCStatus& status, const JSValue& data);

// ---- collector descriptions ------------------------------------------------------------------

// What a stateful collector keeps between runs.
struct CPULoadData {
  std::deque<std::pair<ClockTime, std::vector<int64_t>>> samples;
};
struct InstanceCpuLoad {
  std::map<std::string, std::deque<std::pair<ClockTime, double>>> samples;
};
using CollectorData = std::variant<CPULoadData, InstanceCpuLoad>;

// An action yielding a value; performing it may have effects.
template <class T>
using CollectorAction = std::function<T()>;

// How a collector makes its report: from nothing kept, or from the data kept so far.
struct StatelessR {
  CollectorAction<DCReport> build;
};
struct StatefulR {
  std::function<CollectorAction<DCReport>(const std::optional<CollectorData>&)> build;
};
using ReportBuilder = std::variant<StatelessR, StatefulR>;

// A collector of the monitoring daemon. dUpdate is absent for a collector that keeps nothing;
// dActive and dInterval judge the collector by its name and the cluster configuration.
struct DataCollector {
  std::string dName;
  std::optional<DCCategory> dCategory;
  DCKind dKind = DCKind::DCKPerf;
  ReportBuilder dReport;
  std::optional<std::function<CollectorAction<CollectorData>(const std::optional<CollectorData>&)>> dUpdate;
  std::function<bool(const std::string&, const ConfigData&)> dActive;
  std::function<BigInt(const std::string&, const ConfigData&)> dInterval;
};

}  // namespace corvel
