/*
 * Converts filter actions, predicates and whole rules to and from JSON, prints them as text and
 * puts rules in order. A rule is read key by key: each value goes to the reader of its own type,
 * and the rule is built only once all six have succeeded. One key list serves the object form and
 * the array form, so its order matters to both. The name tables are indexed by the enum values of
 * the header.
 */
#include "Corvel/Objects/Filter.hpp"

#include <algorithm>
#include <functional>

#include "Corvel/JSON/BigIntJSON.hpp"
#include "Corvel/THH/Record.hpp"

namespace corvel {

namespace {
constexpr const char* kRateLimitError = "RATE_LIMIT argument must be a positive integer";

// Indexed by FilterActionKind, so the order must follow the enum. RateLimit has no entry here or
// in kActionShown, and code that indexes either table has to branch on it first.
const char* const kActionNames[] = {"ACCEPT", "PAUSE", "REJECT", "CONTINUE"};
const char* const kActionShown[] = {"Accept", "Pause", "Reject", "Continue"};
// Indexed by FilterPredicateKind; the reader casts a position in this table back to the enum.
const char* const kPredicateNames[] = {"jobid", "opcode", "reason"};
const char* const kPredicateShown[] = {"FPJobId", "FPOpCode", "FPReason"};

// Whole numbers above 0 that fit the stored 64 bits; anything larger is refused rather than wrapped.
Result<int64_t> readRate(const JSValue& v) {
  if (!v.isNumber()) return Bad(kRateLimitError);
  auto whole = bigIntOfWholeNumber(v.asNumber());
  if (!whole || *whole <= BigInt(0)) return Bad(kRateLimitError);
  // 9223372036854775807 is the largest rate that passes; one more is still a positive whole number
  // and is refused only at this step.
  auto n = whole->toInt64();
  if (!n) return Bad(kRateLimitError);
  return Ok(*n);
}

// Every key is required: an absent one is an error, with no default. The key is also handed to the
// value's reader as its description.
template <class T>
Result<T> keyed(const JSObject& o, const std::string& key) {
  const JSValue* v = record_detail::lookupKey(o, key);
  if (!v) return Bad(buildNoKeyError(o, key));
  return readJSONWithDesc<T>(key, *v);
}
}  // namespace

JSValue JSONTraits<FilterAction>::show(const FilterAction& a) {
  // RateLimit(5) becomes ["RATE_LIMIT", 5]; the other kinds are a bare string such as "PAUSE".
  if (a.kind == FilterActionKind::RateLimit)
    return JSValue::array({JSValue::string("RATE_LIMIT"), JSValue::integer(a.rate)});
  return JSValue::string(kActionNames[static_cast<int>(a.kind)]);
}

Result<FilterAction> JSONTraits<FilterAction>::read(const JSValue& v) {
  if (v.isString()) {
    // Names must match exactly. A bare "RATE_LIMIT" matches none of the four and ends in the
    // malformed error below.
    for (int i = 0; i < 4; ++i)
      if (v.asString() == kActionNames[i]) return Ok(FilterAction{static_cast<FilterActionKind>(i), 0});
  } else if (v.isArray() && !v.asArray().empty() && v.asArray()[0].isString() &&
             v.asArray()[0].asString() == "RATE_LIMIT") {
    const JSArray& xs = v.asArray();
    // Once the tag has matched, a wrong length or a bad rate gives the rate message, not the
    // general one.
    if (xs.size() != 2) return Bad(kRateLimitError);
    auto n = readRate(xs[1]);
    if (n.isBad()) return Bad(std::move(n).error());
    return Ok(RateLimit(n.value()));
  }
  return Bad("malformed FilterAction JSON: " + encodeJSON(v));
}

void ShowTraits<FilterAction>::showsPrec(int prec, const FilterAction& a, std::string& out) {
  if (a.kind != FilterActionKind::RateLimit) {
    out += kActionShown[static_cast<int>(a.kind)];
    return;
  }
  // At precedence 11, an argument position, the text is (RateLimit 5); below that it is RateLimit
  // 5.
  if (prec >= 11) out += '(';
  out += "RateLimit ";
  // The namespace is spelled out because the member showsPrec would otherwise hide the free
  // function.
  corvel::showsPrec(11, a.rate, out);
  if (prec >= 11) out += ')';
}

JSValue JSONTraits<FilterPredicate>::show(const FilterPredicate& p) {
  return JSValue::array({JSValue::string(kPredicateNames[static_cast<int>(p.kind)]), showJSON(p.filter)});
}

Result<FilterPredicate> JSONTraits<FilterPredicate>::read(const JSValue& v) {
  if (!v.isArray() || v.asArray().empty() || !v.asArray()[0].isString())
    return Bad(
        "malformed FilterPredicate: must be a list with the first entry being a string describing the predicate "
        "type");
  const JSArray& xs = v.asArray();
  const std::string& kind = xs[0].asString();
  JSArray params(xs.begin() + 1, xs.end());
  // Built before the checks because two failures share it: a parameter count other than one, and
  // an unknown kind. For ["jobid"] the parameter list is empty, so the count check returns it.
  std::string messageB =
      "malformed FilterPredicate: bad parameter list for '" + kind + "' predicate: " + encodeJSON(JSValue::array(params));
  if (params.size() != 1) return Bad(std::move(messageB));
  for (int i = 0; i < 3; ++i) {
    if (kind != kPredicateNames[i]) continue;
    auto f = readJSON<Filter<std::string>>(params[0]);
    // With a known kind and one parameter, the filter reader's own error is passed on instead of
    // messageB.
    if (f.isBad()) return Bad(std::move(f).error());
    return Ok(FilterPredicate{static_cast<FilterPredicateKind>(i), std::move(f).value()});
  }
  return Bad(std::move(messageB));
}

void ShowTraits<FilterPredicate>::showsPrec(int prec, const FilterPredicate& p, std::string& out) {
  if (prec >= 11) out += '(';
  out += kPredicateShown[static_cast<int>(p.kind)];
  out += ' ';
  corvel::showsPrec(11, p.filter, out);
  if (prec >= 11) out += ')';
}

const std::vector<std::string>& filterRuleKeys() {
  // fromDict picks keys by position, 0 for "watermark" up to 5 for "uuid", so reordering this list
  // means changing the indexes there.
  static const std::vector<std::string> keys{"watermark", "priority", "predicates", "action", "reason_trail", "uuid"};
  return keys;
}

// The key texts are written out again here and must stay equal to those in filterRuleKeys.
JSObject DictObject<FilterRule>::toDict(const FilterRule& r) {
  return {{"watermark", showJSON(r.frWatermark)},     {"priority", showJSON(r.frPriority)},
          {"predicates", showJSON(r.frPredicates)},   {"action", showJSON(r.frAction)},
          {"reason_trail", showJSON(r.frReasonTrail)}, {"uuid", showJSON(r.frUuid)}};
}

// Fields are read in key order and the first failure is returned, so later bad fields go
// unreported. Other keys in the object are not read.
Result<FilterRule> DictObject<FilterRule>::fromDict(const JSObject& o) {
  const auto& k = filterRuleKeys();
  auto watermark = keyed<JobId>(o, k[0]);
  if (watermark.isBad()) return Bad(std::move(watermark).error());
  auto priority = keyed<NonNegative<int64_t>>(o, k[1]);
  if (priority.isBad()) return Bad(std::move(priority).error());
  auto predicates = keyed<std::vector<FilterPredicate>>(o, k[2]);
  if (predicates.isBad()) return Bad(std::move(predicates).error());
  auto action = keyed<FilterAction>(o, k[3]);
  if (action.isBad()) return Bad(std::move(action).error());
  auto trail = keyed<ReasonTrail>(o, k[4]);
  if (trail.isBad()) return Bad(std::move(trail).error());
  auto uuid = keyed<ByteString>(o, k[5]);
  if (uuid.isBad()) return Bad(std::move(uuid).error());
  return Ok(FilterRule{watermark.value(), priority.value(), std::move(predicates).value(), action.value(),
                       std::move(trail).value(), std::move(uuid).value()});
}

Result<std::pair<FilterRule, UsedKeys>> DictObject<FilterRule>::fromDictWKeys(const JSObject& o) {
  auto r = fromDict(o);
  if (r.isBad()) return Bad(std::move(r).error());
  const auto& k = filterRuleKeys();
  // All six keys can be reported as used, since fromDict succeeds only when each was present.
  return Ok(std::make_pair(std::move(r).value(), mkUsedKeys(std::set<std::string>(k.begin(), k.end()))));
}

JSArray ArrayObject<FilterRule>::toJSArray(const FilterRule& r) { return defaultToJSArray(filterRuleKeys(), r); }
Result<FilterRule> ArrayObject<FilterRule>::fromJSArray(const JSArray& xs) {
  return defaultFromJSArray<FilterRule>(filterRuleKeys(), xs);
}

std::strong_ordering filterRuleOrder(const FilterRule& a, const FilterRule& b) {
  // The smaller number sorts first: priority 1 comes before priority 2 whatever the watermarks
  // are.
  if (auto c = a.frPriority <=> b.frPriority; c != 0) return c;
  if (auto c = a.frWatermark <=> b.frWatermark; c != 0) return c;
  // compare yields a signed number, not an ordering, so its sign is translated.
  if (auto c = a.frUuid.bytes.compare(b.frUuid.bytes); c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
  // Lists compare element by element; one that is a prefix of the other sorts first.
  if (auto c = std::lexicographical_compare_three_way(a.frPredicates.begin(), a.frPredicates.end(),
                                                      b.frPredicates.begin(), b.frPredicates.end());
      c != 0)
    return c;
  if (auto c = a.frAction <=> b.frAction; c != 0) return c;
  return a.frReasonTrail <=> b.frReasonTrail;
}

void ShowTraits<FilterRule>::showsPrec(int prec, const FilterRule& r, std::string& out) {
  RecordShow s(prec, "FilterRule", out);
  // The text form uses the member names, not the JSON keys.
  s.field("frWatermark", r.frWatermark);
  s.field("frPriority", r.frPriority);
  s.field("frPredicates", r.frPredicates);
  s.field("frAction", r.frAction);
  s.field("frReasonTrail", r.frReasonTrail);
  s.field("frUuid", r.frUuid);
  s.done();
}

}  // namespace corvel
