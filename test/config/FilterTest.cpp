/*
 * Checks how filter rules, with their actions and predicates, are read from JSON, written back,
 * ordered and printed. The tables pair an input with either its canonical text or its exact error,
 * because roundTrip returns both as a string. The reading tests build JSON text with rule(), while
 * the ordering and printing tests build objects with mk() and so bypass the JSON reader.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "Corvel/JSON/Value.hpp"
#include "../support/JsonRoundTrip.hpp"
#include "Corvel/Objects/Filter.hpp"

namespace corvel {
namespace {

using jsontest::Case;
using jsontest::parse;
using jsontest::roundTrip;

TEST(FilterAction, Reading) {
  const std::string bad = "RATE_LIMIT argument must be a positive integer";
  // A rate limit needs exactly one positive whole number that fits in a signed 64-bit integer, so
  // 5.0 passes as 5 and one above the maximum fails. Every bad argument gives the same message.
  // The shape matters too: RATE_LIMIT as a bare string or ACCEPT inside a list is malformed.
  const Case cases[] = {
      {R"("ACCEPT")", R"("ACCEPT")"},
      {R"("CONTINUE")", R"("CONTINUE")"},
      {R"(["RATE_LIMIT",5.0])", R"(["RATE_LIMIT",5])"},
      {R"(["RATE_LIMIT",1])", R"(["RATE_LIMIT",1])"},
      {R"(["RATE_LIMIT",0])", bad},
      {R"(["RATE_LIMIT",-2])", bad},
      {R"(["RATE_LIMIT",2.5])", bad},
      {R"(["RATE_LIMIT","5"])", bad},
      {R"(["RATE_LIMIT"])", bad},
      {R"(["RATE_LIMIT",5,6])", bad},
      {R"(["RATE_LIMIT",9223372036854775808])", bad},
      {R"(["RATE_LIMIT",9223372036854775807])", R"(["RATE_LIMIT",9223372036854775807])"},
      {R"("RATE_LIMIT")", R"(malformed FilterAction JSON: "RATE_LIMIT")"},
      {R"("accept")", R"(malformed FilterAction JSON: "accept")"},
      {R"(["ACCEPT"])", R"(malformed FilterAction JSON: ["ACCEPT"])"},
      {"[]", "malformed FilterAction JSON: []"},
      {"null", "malformed FilterAction JSON: null"},
  };
  for (const auto& c : cases) EXPECT_EQ(roundTrip<FilterAction>(c.input), c.expected) << c.input;
}

TEST(FilterPredicate, Reading) {
  // The first entry must be a string naming the predicate, and exactly one parameter must follow.
  // An unknown name such as owner gets the same message as a wrong number of parameters, with the
  // parameters printed as a list.
  const Case cases[] = {
      {R"(["jobid",["<","id",5]])", R"(["jobid",["<","id",5]])"},
      {R"(["reason",null])", R"(["reason",null])"},
      {R"(["jobid"])", "malformed FilterPredicate: bad parameter list for 'jobid' predicate: []"},
      {R"(["jobid",null,null])", "malformed FilterPredicate: bad parameter list for 'jobid' predicate: [null,null]"},
      {R"(["owner",["=","id",1]])",
       R"(malformed FilterPredicate: bad parameter list for 'owner' predicate: [["=","id",1]])"},
      {"[]",
       "malformed FilterPredicate: must be a list with the first entry being a string describing the predicate type"},
      {"[1,null]",
       "malformed FilterPredicate: must be a list with the first entry being a string describing the predicate type"},
  };
  for (const auto& c : cases) EXPECT_EQ(roundTrip<FilterPredicate>(c.input), c.expected) << c.input;
  // The filter reader's own message comes through without a prefix.
  auto direct = readJSON<Filter<std::string>>(parse(R"(["~~","id",1])"));
  ASSERT_TRUE(direct.isBad());
  EXPECT_EQ(roundTrip<FilterPredicate>(R"(["opcode",["~~","id",1]])"), direct.error());
}

// The arguments are pasted in as raw JSON, so a string value must bring its own quotes. Extra text
// lands just before the closing brace and must start with a comma.
std::string rule(const std::string& watermark, const std::string& priority, const std::string& extra = "") {
  return R"({"watermark":)" + watermark + R"(,"priority":)" + priority +
         R"(,"predicates":[],"action":"ACCEPT","reason_trail":[["src","why",1700000000000000000]],"uuid":"u-1")" +
         extra + "}";
}

TEST(FilterRule, Reading) {
  const std::string written =
      R"({"watermark":12,"priority":2,"predicates":[],"action":"ACCEPT",)"
      R"("reason_trail":[["src","why",1700000000000000000]],"uuid":"u-1"})";
  const std::string written0 =
      R"({"watermark":12,"priority":0,"predicates":[],"action":"ACCEPT",)"
      R"("reason_trail":[["src","why",1700000000000000000]],"uuid":"u-1"})";
  // Priority is rounded before its sign is checked: 2.5 gives 2, -0.4 gives 0 and passes, and -0.6
  // gives -1 and is refused. A watermark may be a number or a numeric string, but a priority given
  // as a string is refused.
  const Case cases[] = {
      {rule("12", "2.5"), written},
      {rule(R"("12")", "2"), written},
      {rule("12", "-0.4"), written0},
      {rule("12", "-0.6"), "Can't parse value for 'priority': Invalid value for non-negative type '-1'"},
      {rule("12", R"("3")"), "Can't parse value for 'priority': Unable to read Int"},
      {rule("12", "1e30"), "Can't parse value for 'priority': Unable to read Int"},
      {rule("-1", "2"), "Can't parse value for 'watermark': Invalid value for job ID ' -1'"},
      {rule("12", "2", R"(,"x":1)"),
       R"(Superfluous dictionary keys: ["x"], but only ["action","predicates","priority","reason_trail","uuid","watermark"] allowed.)"},
      {R"({"watermark":1,"priority":-5})", "Can't parse value for 'priority': Invalid value for non-negative type '-5'"},
      {R"({"watermark":1,"priority":1,"predicates":null})", "Can't parse value for 'predicates': Unable to read list"},
      {R"({"watermark":1,"priority":1,"predicates":[],"action":"ACCEPT","reason_trail":[["a","b"]],"uuid":"u"})",
       "Can't parse value for 'reason_trail': Unable to read Triple"},
      {R"({"watermark":1,"priority":1,"predicates":[],"action":"ACCEPT","reason_trail":[["a","b","c"]],"uuid":"u"})",
       "Can't parse value for 'reason_trail': Unable to read Integer"},
      {R"({"watermark":1,"priority":1,"predicates":[],"action":"ACCEPT","reason_trail":[],"uuid":["u"]})",
       "Can't parse value for 'uuid': readJSON{ByteString}: unable to parse string value"},
      {R"({"watermark":1,"priority":1,"predicates":[],"action":"ACCEPT","reason_trail":[]})",
       R"(key 'uuid' not found, object contains only ["watermark","priority","predicates","action","reason_trail"])"},
  };
  // Fields are read in the order they are written, so an input with several missing keys can still
  // report an earlier bad value, as with priority -5.
  for (const auto& c : cases) EXPECT_EQ(roundTrip<FilterRule>(c.input), c.expected) << c.input;

  // This reader accepts the unknown key that readJSON refuses, and returns a pair whose first part
  // is the rule.
  auto loose = fromDictWKeys<FilterRule>(parse(rule("1", "1", R"(,"x":1)")).asObject());
  ASSERT_TRUE(loose.isOk());
  EXPECT_EQ(uuidOf(loose.value().first), "u-1");
  auto arr = fromJSArray<FilterRule>(parse("[1,2,[],\"PAUSE\",[]]").asArray());
  EXPECT_EQ(arr.error(), "Expected 6 arguments, got 5");
}

// Priority comes first here, as in the comparison, although the record itself starts with the
// watermark. It must not be negative, because the checked result is unwrapped at once. The
// predicates stay empty.
FilterRule mk(int64_t priority, int64_t watermark, std::string uuid, FilterAction a = Accept(), ReasonTrail t = {}) {
  return FilterRule{JobId{watermark}, mkNonNegative<int64_t>(priority).value(), {}, a, std::move(t),
                    ByteString{std::move(uuid)}};
}

TEST(FilterRule, Order) {
  std::vector<FilterRule> rules{mk(3, 0, "a"), mk(0, 9, "z"), mk(1, 0, "a")};
  std::sort(rules.begin(), rules.end());
  // Priority outweighs the rest: the rule with priority 0 comes first despite its larger watermark
  // and uuid.
  EXPECT_EQ(fromNonNegative(rules[0].frPriority), 0);
  EXPECT_EQ(fromNonNegative(rules[2].frPriority), 3);
  // Watermark before UUID; UUID bytes unsigned with a proper prefix first.
  EXPECT_LT(mk(1, 1, "z"), mk(1, 2, "a"));
  EXPECT_LT(mk(1, 1, "ab"), mk(1, 1, "abc"));
  // Byte 0xc3 must sort after 0x7f. Compared as signed characters it would be negative and come
  // first.
  EXPECT_LT(mk(1, 1, "a\x7f"), mk(1, 1, "a\xc3"));
  // With priority, watermark and uuid equal, the action decides, then the limit within RateLimit.
  // The reason trail can still separate rules that agree on all of these.
  EXPECT_LT(mk(1, 1, "a", Accept()), mk(1, 1, "a", RateLimit(1)));
  EXPECT_LT(mk(1, 1, "a", RateLimit(1)), mk(1, 1, "a", RateLimit(2)));
  EXPECT_LT(mk(1, 1, "a", Accept(), {{"s", "r", BigInt(1)}}), mk(1, 1, "a", Accept(), {{"s", "r", BigInt(2)}}));
  EXPECT_EQ(filterRuleOrder(mk(1, 1, "a"), mk(1, 1, "a")), std::strong_ordering::equal);
}

TEST(FilterRule, TextForm) {
  // A limit of -3 would be refused by the JSON reader, but building the object directly allows it,
  // which lets the test cover a negative constructor argument printed in parentheses.
  FilterRule r = mk(2, 7, "u", RateLimit(-3), {{"s", "r", BigInt(5)}});
  r.frPredicates = {FPJobId(EmptyFilter())};
  std::string out;
  showsPrec(11, r, out);
  EXPECT_EQ(out,
            "(FilterRule {frWatermark = JobId {fromJobId = 7}, frPriority = NonNegative {fromNonNegative = 2}, "
            "frPredicates = [FPJobId EmptyFilter], frAction = RateLimit (-3), frReasonTrail = [(\"s\",\"r\",5)], "
            "frUuid = \"u\"})");
}

}  // namespace
}  // namespace corvel
