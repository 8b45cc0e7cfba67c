// The query language: filters over fields with their operands, the queried item kinds, field
// types and definitions, query requests and answers, and their JSON and text forms.
//
// Regular expressions are compiled with PCRE2 (PCRE2_MULTILINE only, no UTF mode, built-in
// tables). The pattern goes to the compiler with its length, so a NUL byte in it is part of the
// pattern ("a\0b" stays three characters). A pattern that does not compile fails with the offset
// and PCRE2's own wording, e.g. (2,"missing closing parenthesis").
//
// Numeric operands are exact integers. A JSON operand whose significant digits, whole-number
// digits or reduced-fraction digits exceed kMaxExactNumberDigits is refused before it is
// expanded, with "Cannot deserialise numeric filter value: number too large".
//
// Filter is generic in its field type; its structural operations (map, folds, traversal,
// comparison) are templates here, while its wire and text forms exist for text field names.
#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/Constants/Jobs.hpp"
#include "Corvel/JSON.hpp"
#include "Corvel/JSON/BigIntJSON.hpp"
#include "Corvel/JSON/Conv.hpp"
#include "Corvel/JSON/Value.hpp"
#include "Corvel/Show.hpp"
#include "Corvel/THH/Enum.hpp"
#include "Corvel/THH/Record.hpp"
#include "Corvel/Utils/BigInt.hpp"

struct pcre2_real_code_8;

namespace corvel {

// ---- filter operands ------------------------------------------------------------------------

// The operand of the comparisons and of the list-contains test: a text or an exact integer.
// Texts order before integers; texts by code point, integers numerically.
struct FilterValue {
  std::variant<std::string, BigInt> value;

  bool isQuotedString() const { return value.index() == 0; }
  const std::string& quotedString() const { return std::get<0>(value); }
  const BigInt& numericValue() const { return std::get<1>(value); }

  friend bool operator==(const FilterValue&, const FilterValue&) = default;
  friend std::strong_ordering operator<=>(const FilterValue&, const FilterValue&) = default;
};

inline FilterValue QuotedString(std::string s) { return FilterValue{std::move(s)}; }
inline FilterValue NumericValue(BigInt n) { return FilterValue{std::move(n)}; }

// A compiled pattern with the options it was built with; never changed after compilation and
// shared by every copy of the regular expression that holds it.
class CompiledRegex {
 public:
  explicit CompiledRegex(pcre2_real_code_8* code) : code_(code) {}
  ~CompiledRegex();
  CompiledRegex(const CompiledRegex&) = delete;
  CompiledRegex& operator=(const CompiledRegex&) = delete;

  const pcre2_real_code_8* code() const { return code_; }
  uint32_t compileOptions() const;  // as passed to the compiler: multi-line only
  uint32_t matchOptions() const { return 0; }

 private:
  pcre2_real_code_8* code_;
};

// A regular expression: its source text and the compiled pattern. Equal and ordered by the source
// text alone.
class FilterRegex {
 public:
  // Unchecked: the caller vouches that compiled belongs to source.
  FilterRegex(std::string source, std::shared_ptr<const CompiledRegex> compiled)
      : source_(std::move(source)), compiled_(std::move(compiled)) {}

  const std::string& stringRegex() const { return source_; }
  const std::shared_ptr<const CompiledRegex>& compiledRegex() const { return compiled_; }

  friend bool operator==(const FilterRegex& a, const FilterRegex& b) { return a.source_ == b.source_; }
  friend std::strong_ordering operator<=>(const FilterRegex& a, const FilterRegex& b) {
    return a.source_ <=> b.source_;
  }

 private:
  std::string source_;
  std::shared_ptr<const CompiledRegex> compiled_;
};

// Compiles the pattern; a failure reads (offset,"compiler's message").
Result<FilterRegex> mkRegex(const std::string& source);

template <>
struct JSONTraits<FilterValue> {
  static JSValue show(const FilterValue& v);
  static Result<FilterValue> read(const JSValue& v);
};
inline JSValue showFilterValue(const FilterValue& v) { return JSONTraits<FilterValue>::show(v); }

template <>
struct JSONTraits<FilterRegex> {
  static JSValue show(const FilterRegex& r) { return JSValue::string(r.stringRegex()); }
  static Result<FilterRegex> read(const JSValue& v);
};

template <>
struct ShowTraits<FilterValue> {
  static void showsPrec(int prec, const FilterValue& v, std::string& out);
};
// "mkRegex" and the quoted source, never parenthesised.
template <>
struct ShowTraits<FilterRegex> {
  static void showsPrec(int prec, const FilterRegex& r, std::string& out);
};

// ---- the filter tree ------------------------------------------------------------------------

// The alternatives in their rank order, which is the first key of the ordering of filters.
#define CORVEL_FILTER_KIND_CASES(X)                                     \
  X(EmptyFilter, _) X(AndFilter, _) X(OrFilter, _) X(NotFilter, _)      \
  X(TrueFilter, _) X(EQFilter, _) X(LTFilter, _) X(GTFilter, _)         \
  X(LEFilter, _) X(GEFilter, _) X(RegexpFilter, _) X(ContainsFilter, _)
CORVEL_DECLARE_ENUM_NAMES(FilterKind, filterKind, CORVEL_FILTER_KIND_CASES)

// The leaf kinds whose second operand is a FilterValue.
constexpr bool isValueLeaf(FilterKind k) {
  return (k >= FilterKind::EQFilter && k <= FilterKind::GEFilter) || k == FilterKind::ContainsFilter;
}
constexpr bool isLeaf(FilterKind k) { return k >= FilterKind::TrueFilter; }

// A condition over fields of type F. Immutable; sub-filters and operands are held by value.
template <class F>
class Filter {
 public:
  Filter() = default;  // EmptyFilter

  FilterKind kind() const { return kind_; }
  // The sub-filters of AndFilter and OrFilter; the one sub-filter of NotFilter; otherwise empty.
  const std::vector<Filter>& children() const { return subs_; }
  const Filter& child() const { return subs_.at(0); }
  // The field of a leaf; asking another alternative is a programming error.
  const F& field() const { return field_.value(); }
  const FilterValue& value() const { return std::get<FilterValue>(operand_); }
  const FilterRegex& regex() const { return std::get<FilterRegex>(operand_); }

  static Filter connective(FilterKind k, std::vector<Filter> subs) {
    Filter f;
    f.kind_ = k;
    f.subs_ = std::move(subs);
    return f;
  }
  static Filter leaf(FilterKind k, F field, std::variant<std::monostate, FilterValue, FilterRegex> operand) {
    Filter f;
    f.kind_ = k;
    f.field_.emplace(std::move(field));
    f.operand_ = std::move(operand);
    return f;
  }

  // Every field replaced by fn(field); everything else as it was.
  template <class Fn>
  auto mapFields(Fn&& fn) const -> Filter<std::decay_t<std::invoke_result_t<Fn&, const F&>>> {
    using G = std::decay_t<std::invoke_result_t<Fn&, const F&>>;
    Filter<G> out;
    out.kind_ = kind_;
    out.subs_.reserve(subs_.size());
    for (const Filter& s : subs_) out.subs_.push_back(s.mapFields(fn));
    if (field_) out.field_.emplace(fn(*field_));
    out.operand_ = operand_;
    return out;
  }

  // Structural: same alternative, equal operands, lists element by element.
  friend bool operator==(const Filter& a, const Filter& b) {
    return a.kind_ == b.kind_ && a.subs_ == b.subs_ && a.field_ == b.field_ && a.operand_ == b.operand_;
  }
  // Rank first, then the operands from left to right: sub-filter lists lexicographically, a field
  // before its operand.
  friend std::strong_ordering operator<=>(const Filter& a, const Filter& b) {
    if (auto c = a.kind_ <=> b.kind_; c != 0) return c;
    if (auto c = std::lexicographical_compare_three_way(a.subs_.begin(), a.subs_.end(), b.subs_.begin(), b.subs_.end());
        c != 0)
      return c;
    if (auto c = a.field_ <=> b.field_; c != 0) return c;
    return a.operand_ <=> b.operand_;
  }

 private:
  template <class>
  friend class Filter;
  FilterKind kind_ = FilterKind::EmptyFilter;
  std::vector<Filter> subs_;
  std::optional<F> field_;
  std::variant<std::monostate, FilterValue, FilterRegex> operand_;
};

// Construction, one function per alternative; nothing is checked or normalised. Field names given
// as literals make filters over text.
template <class F = std::string>
Filter<F> EmptyFilter() {
  return Filter<F>();
}
template <class F = std::string>
Filter<F> AndFilter(std::vector<Filter<F>> subs) {
  return Filter<F>::connective(FilterKind::AndFilter, std::move(subs));
}
template <class F = std::string>
Filter<F> OrFilter(std::vector<Filter<F>> subs) {
  return Filter<F>::connective(FilterKind::OrFilter, std::move(subs));
}
template <class F>
Filter<F> NotFilter(Filter<F> sub) {
  std::vector<Filter<F>> one;
  one.push_back(std::move(sub));
  return Filter<F>::connective(FilterKind::NotFilter, std::move(one));
}
template <class F = std::string>
Filter<F> TrueFilter(std::type_identity_t<F> field) {
  return Filter<F>::leaf(FilterKind::TrueFilter, std::move(field), std::monostate());
}
#define CORVEL_FILTER_VALUE_LEAF_(Name)                                       \
  template <class F = std::string>                                            \
  Filter<F> Name(std::type_identity_t<F> field, FilterValue v) {              \
    return Filter<F>::leaf(FilterKind::Name, std::move(field), std::move(v)); \
  }
CORVEL_FILTER_VALUE_LEAF_(EQFilter)
CORVEL_FILTER_VALUE_LEAF_(LTFilter)
CORVEL_FILTER_VALUE_LEAF_(GTFilter)
CORVEL_FILTER_VALUE_LEAF_(LEFilter)
CORVEL_FILTER_VALUE_LEAF_(GEFilter)
CORVEL_FILTER_VALUE_LEAF_(ContainsFilter)
#undef CORVEL_FILTER_VALUE_LEAF_
template <class F = std::string>
Filter<F> RegexpFilter(std::type_identity_t<F> field, FilterRegex r) {
  return Filter<F>::leaf(FilterKind::RegexpFilter, std::move(field), std::move(r));
}

// ---- structural operations ------------------------------------------------------------------
// All of them visit the fields depth first, left to right, and never look at the operands.

template <class F, class Fn>
auto fmapFilter(const Filter<F>& f, Fn&& fn) {
  return f.mapFields(fn);
}

// Every field replaced by the one value g.
template <class F, class G>
Filter<G> replaceFields(const Filter<F>& f, const G& g) {
  return f.mapFields([&g](const F&) { return g; });
}

namespace filter_detail {
// Calls fn on each field in visit order while it returns true; false when stopped.
template <class F, class Fn>
bool forEachField(const Filter<F>& f, Fn& fn) {
  if (isLeaf(f.kind())) return fn(f.field());
  for (const auto& s : f.children())
    if (!forEachField(s, fn)) return false;
  return true;
}
[[noreturn]] void emptyStructure(const char* fold);
}  // namespace filter_detail

// The fields in visit order, repetitions included.
template <class F>
std::vector<F> filterArguments(const Filter<F>& f) {
  std::vector<F> out;
  auto add = [&out](const F& x) {
    out.push_back(x);
    return true;
  };
  filter_detail::forEachField(f, add);
  return out;
}

// fn(a1, fn(a2, ... fn(an, z)))
template <class F, class Fn, class Z>
Z foldrFilter(const Filter<F>& f, Fn&& fn, Z z) {
  std::vector<F> xs = filterArguments(f);
  for (std::size_t i = xs.size(); i-- > 0;) z = fn(xs[i], std::move(z));
  return z;
}
// fn(... fn(fn(z, a1), a2) ..., an)
template <class F, class Fn, class Z>
Z foldlFilter(const Filter<F>& f, Fn&& fn, Z z) {
  auto step = [&](const F& x) {
    z = fn(std::move(z), x);
    return true;
  };
  filter_detail::forEachField(f, step);
  return z;
}
// Without a start value; a filter without fields throws ProgrammingError "foldr1: empty structure".
template <class F, class Fn>
F foldr1Filter(const Filter<F>& f, Fn&& fn) {
  std::vector<F> xs = filterArguments(f);
  if (xs.empty()) filter_detail::emptyStructure("foldr1");
  F acc = xs.back();
  for (std::size_t i = xs.size() - 1; i-- > 0;) acc = fn(xs[i], std::move(acc));
  return acc;
}
// "foldl1: empty structure" on a filter without fields.
template <class F, class Fn>
F foldl1Filter(const Filter<F>& f, Fn&& fn) {
  std::vector<F> xs = filterArguments(f);
  if (xs.empty()) filter_detail::emptyStructure("foldl1");
  F acc = xs.front();
  for (std::size_t i = 1; i < xs.size(); ++i) acc = fn(std::move(acc), xs[i]);
  return acc;
}
// m(a1) op m(a2) op ... op m(an), the identity for no fields.
template <class F, class M, class Op, class E>
E foldMapFilter(const Filter<F>& f, M&& m, Op&& op, E identity) {
  auto step = [&](E acc, const F& x) { return op(std::move(acc), m(x)); };
  return foldlFilter(f, step, std::move(identity));
}
template <class F, class Op>
F foldFilter(const Filter<F>& f, Op&& op, F identity) {
  auto step = [&](F acc, const F& x) { return op(std::move(acc), x); };
  return foldlFilter(f, step, std::move(identity));
}
// True when the filter names no field (also for connectives without leaves).
template <class F>
bool filterNull(const Filter<F>& f) {
  auto stop = [](const F&) { return false; };
  return filter_detail::forEachField(f, stop);
}
template <class F>
std::size_t filterLength(const Filter<F>& f) {
  std::size_t n = 0;
  auto count = [&n](const F&) {
    ++n;
    return true;
  };
  filter_detail::forEachField(f, count);
  return n;
}
template <class F>
bool filterElem(const Filter<F>& f, const F& x) {
  auto differs = [&x](const F& a) { return !(a == x); };
  return !filter_detail::forEachField(f, differs);
}
// The first of the greatest fields; "maximum: empty structure" when there is none.
template <class F>
F filterMaximum(const Filter<F>& f) {
  std::optional<F> best;
  auto pick = [&best](const F& x) {
    if (!best || x > *best) best = x;
    return true;
  };
  filter_detail::forEachField(f, pick);
  if (!best) filter_detail::emptyStructure("maximum");
  return *best;
}
// The first of the least fields; "minimum: empty structure" when there is none.
template <class F>
F filterMinimum(const Filter<F>& f) {
  std::optional<F> best;
  auto pick = [&best](const F& x) {
    if (!best || x < *best) best = x;
    return true;
  };
  filter_detail::forEachField(f, pick);
  if (!best) filter_detail::emptyStructure("minimum");
  return *best;
}
template <class F>
F filterSum(const Filter<F>& f) {
  auto plus = [](F acc, const F& x) { return acc + x; };
  return foldlFilter(f, plus, F(0));
}
template <class F>
F filterProduct(const Filter<F>& f) {
  auto times = [](F acc, const F& x) { return acc * x; };
  return foldlFilter(f, times, F(1));
}

// The effects a traversal works in: a value-or-failure result, or an optional value.
template <class T>
struct FilterEffect;
template <class E, class T>
struct FilterEffect<GenericResult<E, T>> {
  using Value = T;
  template <class U>
  using Rebind = GenericResult<E, U>;
  static bool ok(const GenericResult<E, T>& r) { return r.isOk(); }
  static T take(GenericResult<E, T>&& r) { return std::move(r).value(); }
  template <class U>
  static Rebind<U> pure(U x) {
    return Rebind<U>::ok(std::move(x));
  }
  template <class U>
  static Rebind<U> fail(GenericResult<E, T>&& r) {
    return Rebind<U>::bad(std::move(r).error());
  }
};
template <class T>
struct FilterEffect<std::optional<T>> {
  using Value = T;
  template <class U>
  using Rebind = std::optional<U>;
  static bool ok(const std::optional<T>& o) { return o.has_value(); }
  static T take(std::optional<T>&& o) { return std::move(*o); }
  template <class U>
  static Rebind<U> pure(U x) {
    return Rebind<U>(std::move(x));
  }
  template <class U>
  static Rebind<U> fail(std::optional<T>&&) {
    return std::nullopt;
  }
};

namespace filter_detail {
template <class G, class Eff, class F, class Fn>
std::optional<Filter<G>> traverse(const Filter<F>& f, Fn& fn, std::optional<Eff>& failure) {
  if (isLeaf(f.kind())) {
    Eff e = fn(f.field());
    if (!FilterEffect<Eff>::ok(e)) {
      failure.emplace(std::move(e));
      return std::nullopt;
    }
    // The operand is carried over by mapping the one field.
    G g = FilterEffect<Eff>::take(std::move(e));
    return f.mapFields([&g](const F&) { return std::move(g); });
  }
  std::vector<Filter<G>> subs;
  subs.reserve(f.children().size());
  for (const auto& s : f.children()) {
    auto r = traverse<G>(s, fn, failure);
    if (!r) return std::nullopt;
    subs.push_back(std::move(*r));
  }
  if (f.kind() == FilterKind::EmptyFilter) return Filter<G>();
  return Filter<G>::connective(f.kind(), std::move(subs));
}
}  // namespace filter_detail

// Rebuilds the filter with fn's results, calling fn in visit order; the first failing effect is
// the result and no later field is passed to fn.
template <class F, class Fn>
auto traverseFilter(const Filter<F>& f, Fn&& fn) {
  using Eff = std::decay_t<std::invoke_result_t<Fn&, const F&>>;
  using Traits = FilterEffect<Eff>;
  using G = typename Traits::Value;
  std::optional<Eff> failure;
  std::optional<Filter<G>> r = filter_detail::traverse<G, Eff>(f, fn, failure);
  if (r) return Traits::template pure<Filter<G>>(std::move(*r));
  return Traits::template fail<Filter<G>>(std::move(*failure));
}
// A filter whose fields are effects, turned into an effect of a filter.
template <class Eff>
auto sequenceFilter(const Filter<Eff>& f) {
  return traverseFilter(f, [](const Eff& e) { return e; });
}

// ---- wire and text forms --------------------------------------------------------------------

// null for EmptyFilter, otherwise [operator, operands...].
template <class F>
JSValue showFilter(const std::function<JSValue(const F&)>& showField, const Filter<F>& f);
// The reverse of showFilter; also reads "=" as "==" and "!=" as a negated "==". Nesting deeper than
// kMaxJSONDepth is refused.
template <class F>
Result<Filter<F>> readFilter(const std::function<Result<F>(const JSValue&)>& readField, const JSValue& v);
// The text form, each field shown at precedence 11 by showField.
template <class F>
void showsPrecFilter(const std::function<void(int, const F&, std::string&)>& showField, int prec, const Filter<F>& f,
                     std::string& out);

extern template JSValue showFilter<std::string>(const std::function<JSValue(const std::string&)>&,
                                                const Filter<std::string>&);
extern template Result<Filter<std::string>> readFilter<std::string>(
    const std::function<Result<std::string>(const JSValue&)>&, const JSValue&);
extern template void showsPrecFilter<std::string>(const std::function<void(int, const std::string&, std::string&)>&,
                                                  int, const Filter<std::string>&, std::string&);

template <class F>
struct JSONTraits<Filter<F>> {
  static JSValue show(const Filter<F>& f) { return showFilter<F>(&JSONTraits<F>::show, f); }
  static Result<Filter<F>> read(const JSValue& v) { return readFilter<F>(&JSONTraits<F>::read, v); }
};

template <class F>
struct ShowTraits<Filter<F>> {
  static void showsPrec(int prec, const Filter<F>& f, std::string& out) {
    showsPrecFilter<F>(&ShowTraits<F>::showsPrec, prec, f, out);
  }
};

// ---- item kinds -----------------------------------------------------------------------------

// Kinds that the query opcodes and the local protocol both serve.
#define CORVEL_QUERY_TYPE_OP_CASES(X)                                             \
  X(QRCluster, "cluster") X(QRInstance, "instance") X(QRNode, "node")             \
  X(QRGroup, "group") X(QROs, "os") X(QRExport, "export") X(QRNetwork, "network")
CORVEL_DECLARE_ENUM_TEXT(QueryTypeOp, queryTypeOp, CORVEL_QUERY_TYPE_OP_CASES)
CORVEL_ENUM_JSON(QueryTypeOp)

// Kinds that only the local protocol serves.
#define CORVEL_QUERY_TYPE_LUXI_CASES(X) X(QRLock, "lock") X(QRJob, "job") X(QRFilter, "filter")
CORVEL_DECLARE_ENUM_TEXT(QueryTypeLuxi, queryTypeLuxi, CORVEL_QUERY_TYPE_LUXI_CASES)
CORVEL_ENUM_JSON(QueryTypeLuxi)

// One kind of either set. Travels as the kind's bare text; the text tells the set.
struct ItemType {
  std::variant<QueryTypeLuxi, QueryTypeOp> kind;
  friend bool operator==(const ItemType&, const ItemType&) = default;
};
inline ItemType ItemTypeLuxi(QueryTypeLuxi k) { return ItemType{k}; }
inline ItemType ItemTypeOpCode(QueryTypeOp k) { return ItemType{k}; }

template <>
struct JSONTraits<ItemType> {
  static JSValue show(const ItemType& t);
  static Result<ItemType> read(const JSValue& v);
};
template <>
struct ShowTraits<ItemType> {
  static void showsPrec(int prec, const ItemType& t, std::string& out);
};

// ---- field types and definitions ------------------------------------------------------------

#define CORVEL_FIELD_TYPE_CASES(X)                                                                \
  X(QFTUnknown, "unknown") X(QFTText, "text") X(QFTBool, "bool") X(QFTNumber, "number")           \
  X(QFTNumberFloat, "float") X(QFTUnit, "unit") X(QFTTimestamp, "timestamp") X(QFTOther, "other")
CORVEL_DECLARE_ENUM_TEXT(FieldType, fieldType, CORVEL_FIELD_TYPE_CASES)
CORVEL_ENUM_JSON(FieldType)

// One query field: name, title, kind and documentation.
#define CORVEL_FIELD_DEFINITION_FIELDS(F, X)                    \
  F(X, Name, (simpleField<std::string>("name")), std::string)   \
  F(X, Title, (simpleField<std::string>("title")), std::string) \
  F(X, Kind, (simpleField<FieldType>("kind")), FieldType)       \
  F(X, Doc, (simpleField<std::string>("doc")), std::string)
CORVEL_DECLARE_RECORD(FieldDefinition, fdef, CORVEL_FIELD_DEFINITION_FIELDS)

// ---- requests and answers -------------------------------------------------------------------

// Travels as its wire number.
#define CORVEL_RESULT_STATUS_CASES(X) \
  X(RSNormal, rsNormal) X(RSUnknown, rsUnknown) X(RSNoData, rsNodata) X(RSUnavail, rsUnavail) X(RSOffline, rsOffline)
CORVEL_DECLARE_ENUM_INT(ResultStatus, resultStatus, CORVEL_RESULT_STATUS_CASES)
CORVEL_ENUM_JSON(ResultStatus)

// One value of an answer with its status. A present null travels as null and reads back absent.
struct ResultEntry {
  ResultStatus rentryStatus = ResultStatus::RSNormal;
  std::optional<JSValue> rentryValue;
  friend bool operator==(const ResultEntry&, const ResultEntry&) = default;
};

template <>
struct JSONTraits<ResultEntry> {
  static JSValue show(const ResultEntry& e);
  static Result<ResultEntry> read(const JSValue& v);
};
template <>
struct ShowTraits<ResultEntry> {
  static void showsPrec(int prec, const ResultEntry& e, std::string& out);
};

using ResultRow = std::vector<ResultEntry>;

// The answer to a query: the definitions of its fields and one row of entries per item.
#define CORVEL_QUERY_RESULT_FIELDS(F, X)                                                            \
  F(X, Fields, (simpleField<std::vector<FieldDefinition>>("fields")), std::vector<FieldDefinition>) \
  F(X, Data, (simpleField<std::vector<ResultRow>>("data")), std::vector<ResultRow>)
CORVEL_DECLARE_RECORD(QueryResult, qres, CORVEL_QUERY_RESULT_FIELDS)

// The answer to a field-list request.
#define CORVEL_QUERY_FIELDS_RESULT_FIELDS(F, X) \
  F(X, Fields, (simpleField<std::vector<FieldDefinition>>("fields")), std::vector<FieldDefinition>)
CORVEL_DECLARE_RECORD(QueryFieldsResult, qfieldres, CORVEL_QUERY_FIELDS_RESULT_FIELDS)

// A query: the kind of item, the fields wanted and the filter over field names.
struct Query {
  ItemType queryItemType;
  std::vector<std::string> queryFieldNames;
  Filter<std::string> queryFilter;
};

// A field-list request: the kind of item and the names of the fields described.
struct QueryFields {
  ItemType queryFieldsItemType;
  std::vector<std::string> queryFieldsNames;
};

// The messages of the statuses other than RSNormal.
std::string resultStatusFailure(ResultStatus s);

// The value when the status is RSNormal (whatever the value is), else the status's failure.
template <class T>
Result<T> checkRS(ResultStatus s, T value) {
  if (s == ResultStatus::RSNormal) return Ok(std::move(value));
  return Bad(resultStatusFailure(s));
}

}  // namespace corvel
