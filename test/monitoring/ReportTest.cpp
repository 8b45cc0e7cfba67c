/*
 * Follows collector reports from building to reading. A report is stamped by a clock passed in,
 * written as seven members, and read back field by field with the first error winning. Its data
 * member stays plain JSON until a second read turns it into a typed value such as the CPU load.
 * Most refusal and conversion cases start from one standard object and change only the members
 * under test. The last test runs a stateful collector, where the data kept by an update feeds the
 * next report.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "Corvel/Cpu/Types.hpp"
#include "Corvel/DataCollectors/Types.hpp"
#include "../support/ReadShown.hpp"

namespace corvel::monitoring_test {

using namespace readtest;
namespace {

// A report object with the given members put in place of the standard ones (an empty text leaves
// a member out); extra is appended.
std::string reportJSON(const std::map<std::string, std::string>& replace, const std::string& extra = "") {
  // The order here matters: messages about a missing key list the object's keys as they stand in
  // it. The values are JSON text, so strings carry their own quotes. Only these keys can be
  // replaced; any other key in the map is ignored and has to come through extra.
  const std::vector<std::pair<std::string, std::string>> standard = {
      {"name", R"("cpu-avg-load")"}, {"version", R"("B")"}, {"format_version", "1"}, {"timestamp", "1000002000"},
      {"category", "null"},          {"kind", "0"},         {"data", "{}"}};
  std::string out = "{";
  for (const auto& [k, v] : standard) {
    auto it = replace.find(k);
    const std::string& value = it == replace.end() ? v : it->second;
    // An empty JSON string is the two quote characters and so is not left out by this.
    if (value.empty()) continue;
    // The opening brace alone has length 1, so a longer text means that a member was already
    // written. Testing the loop position instead would put a stray comma first when the first
    // member is left out.
    if (out.size() > 1) out += ",";
    out += encodeJSONString(k) + ":" + value;
  }
  if (!extra.empty()) out += (out.size() > 1 ? "," : "") + extra;
  return out + "}";
}

TEST(DCReport, WritesSevenKeysInOrderAndReadsBack) {
  // Every field differs from its zero value, so a field lost on the way would break the comparison
  // below.
  const DCReport r{"cpu-avg-load", DCVerBuiltin, 1, 1000002000, DCCategory::DCDaemon, DCKind::DCKStatus,
                   parse(R"({"a":[1,2]})")};
  EXPECT_EQ(encodeJSON(showJSON(r)), R"({"name":"cpu-avg-load","version":"B","format_version":1,)"
                                     R"("timestamp":1000002000,"category":"daemon","kind":1,"data":{"a":[1,2]}})");
  Result<DCReport> back = readJSON<DCReport>(showJSON(r));
  ASSERT_TRUE(back.isOk()) << back.error();
  EXPECT_EQ(back.value(), r);

  // A text version equal to the built-in one comes back as the built-in version.
  DCReport text = r;
  text.dcReportVersion = DCVersion("B");
  // Equality tells the built-in version from a text version even though both are written as "B".
  EXPECT_NE(text, r);
  EXPECT_EQ(readJSON<DCReport>(showJSON(text)).value(), r);

  // An absent category is written as null and keeps its slot, so the array still has seven
  // elements, as the positional reader demands.
  const DCReport bare{"n", DCVersion("2.1"), 0, 0, std::nullopt, DCKind::DCKPerf, JSValue::null()};
  EXPECT_EQ(encodeJSON(JSValue::array(toJSArray(bare))), R"(["n","2.1",0,0,null,0,null])");
  Result<DCReport> positional = fromJSArray<DCReport>(toJSArray(bare));
  ASSERT_TRUE(positional.isOk());
  EXPECT_EQ(positional.value(), bare);
  EXPECT_EQ(positionalShown<DCReport>(R"(["n","B",0,0,null,0])"), "Bad Expected 7 arguments, got 6");
}

TEST(DCReport, ReadsFieldsInOrderBeforeRefusingKeys) {
  // The allowed keys are sorted, while the keys of an object with a missing member are listed in
  // the object's own order.
  const std::string allowed = R"(["category","data","format_version","kind","name","timestamp","version"])";
  const std::string notFound = "Bad key '";
  const std::string only = "' not found, object contains only ";
  // The category is the one member that may be missing or null. A missing timestamp is reported
  // before the extra key, and a missing name before the bad kind 7, because the name is read
  // first. A kind that is no whole number appears in the message as a reduced fraction, so 0.5 is
  // shown as 1 % 2.
  const struct {
    std::map<std::string, std::string> replace;
    std::string extra, expected;
  } cases[] = {
      {{{"category", ""}}, "", "Nothing"},
      {{{"category", R"("storage")"}}, "", "Just DCStorage"},
      {{}, R"("extra":1)", R"(Bad Superfluous dictionary keys: ["extra"], but only )" + allowed + " allowed."},
      {{{"timestamp", ""}},
       R"("extra":1)",
       notFound + "timestamp" + only + R"(["name","version","format_version","category","kind","data","extra"])"},
      {{{"name", ""}, {"kind", "7"}},
       "",
       notFound + "name" + only + R"(["version","format_version","timestamp","category","kind","data"])"},
      {{{"data", ""}},
       "",
       notFound + "data" + only + R"(["name","version","format_version","timestamp","category","kind"])"},
      {{{"category", R"("Daemon")"}},
       "",
       "Bad Can't parse value for 'category': Invalid category name Daemon for type DCCategory"},
      {{{"kind", "2"}}, "", "Bad Can't parse value for 'kind': Invalid JSON value 2 for type DCKind"},
      {{{"kind", "-3"}}, "", "Bad Can't parse value for 'kind': Invalid JSON value -3 for type DCKind"},
      {{{"kind", "0.5"}}, "", "Bad Can't parse value for 'kind': Invalid JSON value 1 % 2 for type DCKind"},
      {{{"kind", "-1.5"}}, "", "Bad Can't parse value for 'kind': Invalid JSON value (-3) % 2 for type DCKind"},
      {{{"kind", R"("0")"}},
       "",
       "Bad Can't parse value for 'kind': Invalid JSON value "
       R"(JSString (JSONString {fromJSString = "0"}) for type DCKind)"},
      {{{"format_version", R"("1")"}}, "", "Bad Can't parse value for 'format_version': Unable to read Int"},
      {{{"format_version", "1e19"}}, "", "Bad Can't parse value for 'format_version': Unable to read Int"},
      {{{"timestamp", R"("1")"}}, "", "Bad Can't parse value for 'timestamp': Unable to read Integer"},
      {{{"timestamp", "9223372036854775808"}}, "", "Bad Can't parse value for 'timestamp': Unable to read Integer"},
      {{{"version", "5"}},
       "",
       "Bad Can't parse value for 'version': Invalid JSON value JSRational False (5 % 1) for type DCVersion"},
      {{{"name", R"(["ab"])"}}, "", "Bad Can't parse value for 'name': Unable to read Char"},
      {{{"name", "5"}}, "", "Bad Can't parse value for 'name': Unable to read String"},
  };
  for (const auto& c : cases) {
    const std::string json = reportJSON(c.replace, c.extra);
    Result<DCReport> r = readJSON<DCReport>(parse(json));
    // On success only the category is shown, since the two cases that succeed are about it.
    EXPECT_EQ(r.isOk() ? show(r.value().dcReportCategory) : "Bad " + r.error(), c.expected) << json;
  }
}

TEST(DCReport, ConvertsEachFieldOnItsOwnTerms) {
  // The kind must be exactly 0 or 1, so 1.0 passes, while the version number and the timestamp
  // round halves to even: 2.5 gives 2, 3.5 gives 4 and -3.5 gives -4. Only the exact text "B" is
  // the built-in version; "b" and the empty text stay as texts.
  const struct {
    std::map<std::string, std::string> replace;
    std::string expected;
  } cases[] = {
      {{{"kind", "1.0"}}, R"(DCReport {dcReportName = "cpu-avg-load", dcReportVersion = DCVerBuiltin, )"
                          R"(dcReportFormatVersion = 1, dcReportTimestamp = 1000002000, dcReportCategory = Nothing, )"
                          R"(dcReportKind = DCKStatus, dcReportData = JSObject (JSONObject {fromJSObject = []})})"},
      {{{"version", R"("b")"}, {"name", R"(["a","b"])"}, {"format_version", "2.5"}, {"timestamp", "-3.5"},
        {"category", R"("instance")"}, {"data", "null"}},
       R"(DCReport {dcReportName = "ab", dcReportVersion = DCVersion "b", dcReportFormatVersion = 2, )"
       R"(dcReportTimestamp = -4, dcReportCategory = Just DCInstance, dcReportKind = DCKPerf, dcReportData = JSNull})"},
      {{{"version", R"("")"}, {"format_version", "3.5"}, {"timestamp", "1e18"}},
       R"(DCReport {dcReportName = "cpu-avg-load", dcReportVersion = DCVersion "", dcReportFormatVersion = 4, )"
       R"(dcReportTimestamp = 1000000000000000000, dcReportCategory = Nothing, dcReportKind = DCKPerf, )"
       R"(dcReportData = JSObject (JSONObject {fromJSObject = []})})"},
  };
  for (const auto& c : cases) {
    const std::string json = reportJSON(c.replace);
    EXPECT_EQ(readShown<DCReport>(json), c.expected) << json;
  }
  std::string nested;
  // A version text is a constructor with an argument, so at precedence 11 it does get parentheses.
  showsPrec(11, DCVersion("x"), nested);
  EXPECT_EQ(nested, R"((DCVersion "x"))");
}

TEST(DCReport, ListsReadElementByElement) {
  EXPECT_EQ(readListShown<DCReport>("{}"), "Bad Unable to read list");
  EXPECT_EQ(readListShown<DCReport>("[]"), "[]");
  // The first report is good, yet the missing name in the second fails the list as a whole.
  EXPECT_EQ(readListShown<DCReport>("[" + reportJSON({}) + "," + reportJSON({{"name", ""}}) + "]"),
            "Bad key 'name' not found, object contains only "
            R"(["version","format_version","timestamp","category","kind","data"])");
  EXPECT_EQ(encodeJSON(showJSONs(std::vector<DCKind>{DCKind::DCKPerf, DCKind::DCKStatus})), "[0,1]");
  EXPECT_EQ(readListShown<DCVersion>(R"(["B","1.0"])"), R"([DCVerBuiltin,DCVersion "1.0"])");
}

TEST(DCReport, BuildReportStampsWholeMicroseconds) {
  // The clock gives seconds and picoseconds, the report holds nanoseconds cut down to whole
  // microseconds. For 1 s and 2500000 ps, that is 2.5 microseconds, cut to 2, so the stamp is
  // 1000000000 + 2000. Cutting, not rounding, keeps 999999 ps at 0.
  const struct {
    ClockTime now;
    int64_t expected;
  } cases[] = {
      {{1, 2500000}, 1000002000},
      {{1, 999999999999}, 1999999000},
      {{0, 999999}, 0},
      {{1700000000, 123456789012}, 1700000000123456000},
  };
  for (const auto& c : cases) {
    // The clock is a callable, so the test can fix the time; the reference it captures stays valid
    // for the loop step in which it is called.
    DCReport r = buildReport("inst-status-xen", DCVerBuiltin, 1, DCCategory::DCInstance, DCKind::DCKStatus,
                             parse("[1]"), [&c] { return c.now; });
    EXPECT_EQ(r.dcReportTimestamp, c.expected) << c.now.seconds << " " << c.now.picoseconds;
    EXPECT_EQ(r, (DCReport{"inst-status-xen", DCVerBuiltin, 1, c.expected, DCCategory::DCInstance,
                           DCKind::DCKStatus, parse("[1]")}));
  }
}

// The road of the monitoring overlay: a node's reports, then the CPU load report's data.
TEST(DCReport, ReadsANodesReportsAndTheirCpuLoad) {
  std::ifstream in(std::string(MIRDEX_TEST_DATA) + "/confd/node-reports.json");
  std::stringstream text;
  text << in.rdbuf();
  Result<std::vector<DCReport>> reports = readJSONs<DCReport>(parse(text.str()));
  ASSERT_TRUE(reports.isOk()) << reports.error();
  std::vector<std::string> seen;
  // A report without a category is marked "-", so that absence is visible in the comparison.
  for (const DCReport& r : reports.value())
    seen.push_back(r.dcReportName + "/" + (r.dcReportCategory ? getCategoryName(*r.dcReportCategory) : "-"));
  EXPECT_EQ(seen, (std::vector<std::string>{"cpu-avg-load/-", "inst-status-xen/instance", "diskstats/storage"}));
  const DCReport& cpu = reports.value().front();
  EXPECT_EQ(cpu.dcReportTimestamp, 1700000000123456000);
  // Reading the report did not look inside its data, so a malformed load shows up only here, with
  // its own error.
  Result<CPUavgload> load = readJSON<CPUavgload>(cpu.dcReportData);
  ASSERT_TRUE(load.isOk()) << load.error();
  // In this data the total is the mean of the four loads: 1.875 / 4 = 0.46875. Nothing here
  // computes it; it is read as given.
  EXPECT_EQ(load.value(), (CPUavgload{4, {0.25, 0.5, 0.125, 1.0}, 0.46875}));
}

// A collector description puts the pieces together; nothing reads or writes it.
TEST(DataCollector, DescribesHowACollectorReportsAndWhatItKeeps) {
  // Building takes two steps: the kept data gives an action, and running the action gives the
  // report. The sample count is copied into the action because the action runs after this function
  // has returned. Without kept data the count is 0.
  const StatefulR builder{[](const std::optional<CollectorData>& kept) -> CollectorAction<DCReport> {
    const std::size_t n = kept ? std::get<CPULoadData>(*kept).samples.size() : 0;
    return [n] {
      return DCReport{"cpu-avg-load", DCVerBuiltin, 1, 0, std::nullopt, DCKind::DCKPerf,
                      JSValue::integer(static_cast<int64_t>(n))};
    };
  }};
  const DataCollector dc{"cpu-avg-load",
                         std::nullopt,
                         DCKind::DCKPerf,
                         builder,
                         [](const std::optional<CollectorData>&) -> CollectorAction<CollectorData> {
                           return [] { return CollectorData{CPULoadData{{{ClockTime{1, 0}, {1, 2}}}}}; };
                         },
                         [](const std::string&, const ConfigData&) { return true; },
                         [](const std::string&, const ConfigData&) { return BigInt(5000000); }};
  ASSERT_TRUE(dc.dUpdate.has_value());
  // The first update has no earlier data, hence nullopt. The first pair of parentheses makes the
  // action and the second runs it.
  const CollectorData kept = (*dc.dUpdate)(std::nullopt)();
  // The report type is held as one of several alternatives; std::get throws if it is not the
  // stateful one.
  const DCReport r = std::get<StatefulR>(dc.dReport).build(kept)();
  // The update kept one sample, so 1 shows that its data reached the builder; 0 would mean that it
  // started without any.
  EXPECT_EQ(r.dcReportData, JSValue::integer(1));
}

}  // namespace
}  // namespace corvel::monitoring_test
