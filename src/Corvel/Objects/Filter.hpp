// Job filter rules: predicates on a job's id, opcodes or reason trail, and what a matching rule
// decides. Rules are only read, written, compared and sorted here.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <vector>

#include "Corvel/JSON.hpp"
#include "Corvel/JSON/Conv.hpp"
#include "Corvel/Query/Language.hpp"
#include "Corvel/Show.hpp"
#include "Corvel/Types/Jobs.hpp"
#include "Corvel/Types/Values.hpp"

namespace corvel {

// The first four values are positions in the JSON and text name tables, so reordering them changes
// what is read and written. The order also decides how actions compare.
enum class FilterActionKind { Accept, Pause, Reject, Continue, RateLimit };

// The rate is meaningful for RateLimit only; the other cases keep it at 0.
struct FilterAction {
  FilterActionKind kind = FilterActionKind::Accept;
  int64_t rate = 0;
  friend bool operator==(const FilterAction&, const FilterAction&) = default;
  // Compares the kind first, then the rate: RateLimit(5) sorts before RateLimit(10), and both
  // after Continue.
  friend auto operator<=>(const FilterAction&, const FilterAction&) = default;
};

// The rate is fixed at 0 because equality compares it too; two Accept actions must not differ by a
// leftover number.
inline FilterAction Accept() { return {FilterActionKind::Accept, 0}; }
inline FilterAction Pause() { return {FilterActionKind::Pause, 0}; }
inline FilterAction Reject() { return {FilterActionKind::Reject, 0}; }
inline FilterAction Continue() { return {FilterActionKind::Continue, 0}; }
// Takes n as given; the positive range is enforced where an action is read from JSON.
inline FilterAction RateLimit(int64_t n) { return {FilterActionKind::RateLimit, n}; }

// Same order as the predicate name tables, which are indexed by these values.
enum class FilterPredicateKind { FPJobId, FPOpCode, FPReason };

struct FilterPredicate {
  FilterPredicateKind kind = FilterPredicateKind::FPJobId;
  Filter<std::string> filter;
  friend bool operator==(const FilterPredicate&, const FilterPredicate&) = default;
  // Kind first, then filter. With the return type named, the compiler can fall back on a member's
  // == and < where it has no <=>.
  friend std::strong_ordering operator<=>(const FilterPredicate&, const FilterPredicate&) = default;
};

inline FilterPredicate FPJobId(Filter<std::string> f) { return {FilterPredicateKind::FPJobId, std::move(f)}; }
inline FilterPredicate FPOpCode(Filter<std::string> f) { return {FilterPredicateKind::FPOpCode, std::move(f)}; }
inline FilterPredicate FPReason(Filter<std::string> f) { return {FilterPredicateKind::FPReason, std::move(f)}; }

struct FilterRule {
  JobId frWatermark{0};
  // The value goes through the checked builder, and 0 is the lowest number in range.
  NonNegative<int64_t> frPriority = mkNonNegative<int64_t>(0).value();
  std::vector<FilterPredicate> frPredicates;
  FilterAction frAction;
  ReasonTrail frReasonTrail;
  ByteString frUuid;
  friend bool operator==(const FilterRule&, const FilterRule&) = default;
};

// The JSON keys of a rule, in the order used for its array form. The list is built on first use
// and the reference stays valid afterwards.
const std::vector<std::string>& filterRuleKeys();

// Priority, watermark, UUID bytes, predicates, action, reason trail: the first difference decides.
std::strong_ordering filterRuleOrder(const FilterRule& a, const FilterRule& b);
// Lets standard sorting work on rules directly. Since filterRuleOrder goes through all six fields,
// a tie means that no field differs.
inline bool operator<(const FilterRule& a, const FilterRule& b) { return filterRuleOrder(a, b) < 0; }

// For display: invalid UTF-8 is replaced, so different UUID bytes can give the same text. The rule
// order compares the bytes instead.
inline std::string uuidOf(const FilterRule& r) { return toStringRepr(r.frUuid); }

template <>
struct JSONTraits<FilterAction> {
  static JSValue show(const FilterAction& a);
  static Result<FilterAction> read(const JSValue& v);
};
template <>
struct JSONTraits<FilterPredicate> {
  static JSValue show(const FilterPredicate& p);
  static Result<FilterPredicate> read(const JSValue& v);
};
template <>
struct ShowTraits<FilterAction> {
  static void showsPrec(int prec, const FilterAction& a, std::string& out);
};
template <>
struct ShowTraits<FilterPredicate> {
  static void showsPrec(int prec, const FilterPredicate& p, std::string& out);
};

template <>
struct DictObject<FilterRule> {
  static JSObject toDict(const FilterRule& r);
  // Also returns the set of keys the rule took from the object, next to the rule itself.
  static Result<std::pair<FilterRule, UsedKeys>> fromDictWKeys(const JSObject& o);
  static Result<FilterRule> fromDict(const JSObject& o);
};
template <>
struct ArrayObject<FilterRule> {
  static JSArray toJSArray(const FilterRule& r);
  static Result<FilterRule> fromJSArray(const JSArray& xs);
};
template <>
struct JSONTraits<FilterRule> {
  // A rule's usual JSON is the object form; the array form is reached only through ArrayObject.
  static JSValue show(const FilterRule& r) { return JSValue::object(DictObject<FilterRule>::toDict(r)); }
  static Result<FilterRule> read(const JSValue& v) { return readJSONfromDict<FilterRule>(v); }
};
template <>
struct ShowTraits<FilterRule> {
  static void showsPrec(int prec, const FilterRule& r, std::string& out);
};

}  // namespace corvel
