// Turns query filters, item kinds and result entries into JSON and readable text, and reads them
// back from JSON. Filters are trees: FilterReader builds one by recursion from nested arrays,
// checking operators, argument counts and depth, while showFilter and showsPrecFilter walk a
// finished tree. The type of a field name is left open, so callers pass functions that read or
// show it. Reading reports bad input as a Bad result, whereas ProgrammingError is kept for states
// that correct callers do not reach. The declarations at the end register the types and compare
// their texts with the shared constants.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "Corvel/Query/Language.hpp"

#include <pcre2.h>

#include "Corvel/Constants/Jobs.hpp"
#include "Corvel/THH/Registry.hpp"

namespace corvel {

// ---- filter operands ------------------------------------------------------------------------

CompiledRegex::~CompiledRegex() { pcre2_code_free(code_); }

uint32_t CompiledRegex::compileOptions() const {
  uint32_t options = 0;
  // PCRE2_INFO_ARGOPTIONS gives the options handed to pcre2_compile, without changes made by
  // settings inside the pattern. If the query fails, the result stays 0.
  pcre2_pattern_info(code_, PCRE2_INFO_ARGOPTIONS, &options);
  return options;
}

Result<FilterRegex> mkRegex(const std::string& source) {
  int code = 0;
  PCRE2_SIZE offset = 0;
  // The length is passed explicitly, so a NUL byte inside the source belongs to the pattern and
  // does not end it. With PCRE2_MULTILINE, ^ and $ also match at line breaks within the subject.
  pcre2_code* compiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(), PCRE2_MULTILINE,
                                       &code, &offset, nullptr);
  if (compiled == nullptr) {
    PCRE2_UCHAR buf[256];
    // A negative result means that no complete message could be fetched; otherwise it is the
    // length without the closing NUL.
    int len = pcre2_get_error_message(code, buf, sizeof buf);
    std::string text =
        len < 0 ? "unknown error" : std::string(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(len));
    // The failure text has the form of a pair, so quotes and backslashes in the message are
    // escaped. A message "bad x" at offset 3 becomes (3,"bad x").
    std::string out = "(" + showUInt(offset) + ",\"";
    for (char c : text) {
      if (c == '\\' || c == '"') out.push_back('\\');
      out.push_back(c);
    }
    out += "\")";
    return Bad(std::move(out));
  }
  // Ownership of the compiled code passes to the shared CompiledRegex, whose destructor frees it
  // when the last holder is gone.
  return Ok(FilterRegex(source, std::make_shared<const CompiledRegex>(compiled)));
}

JSValue JSONTraits<FilterValue>::show(const FilterValue& v) {
  if (v.isQuotedString()) return JSValue::string(v.quotedString());
  return showJSON(v.numericValue());
}

Result<FilterValue> JSONTraits<FilterValue>::read(const JSValue& v) {
  if (v.isString()) return Ok(QuotedString(v.asString()));
  if (!v.isNumber())
    return Bad("Cannot deserialise filter value, expecting string or integer, got " + encodeJSONPretty(v));
  const JSNumber& n = v.asNumber();
  // The cap is tested before the conversion, so an oversized number is refused without first being
  // built as a big integer.
  if (!jsNumberWithinDigitCap(n)) return Bad("Cannot deserialise numeric filter value: number too large");
  if (auto whole = bigIntOfWholeNumber(n)) return Ok(NumericValue(std::move(*whole)));
  return Bad("Cannot deserialise numeric filter value, expecting integral but got a fractional value: " +
             n.showFraction());
}

// The pattern is compiled while reading, so a malformed one makes the whole filter fail to read
// instead of surfacing when the filter is applied.
Result<FilterRegex> JSONTraits<FilterRegex>::read(const JSValue& v) {
  Result<std::string> text = readJSONString(v);
  if (text.isBad()) return Bad(std::move(text).error());
  return mkRegex(text.value());
}

void ShowTraits<FilterValue>::showsPrec(int prec, const FilterValue& v, std::string& out) {
  if (v.isQuotedString())
    showCon(prec, out, "QuotedString", v.quotedString());
  else
    showCon(prec, out, "NumericValue", v.numericValue());
}

// The precedence goes unused, so the text carries no parentheses even as the argument of a
// constructor.
void ShowTraits<FilterRegex>::showsPrec(int, const FilterRegex& r, std::string& out) {
  out.append("mkRegex ");
  appendQuoted(out, r.stringRegex());
}

// ---- the filter tree ------------------------------------------------------------------------

namespace filter_detail {
void emptyStructure(const char* fold) { throw ProgrammingError(std::string(fold) + ": empty structure"); }
}  // namespace filter_detail

namespace {

// The operator of each alternative; EmptyFilter has none.
const std::string& operatorOf(FilterKind k) {
  // There is no default case, which lets the compiler warn when a new alternative lacks an
  // operator. showFilter deals with EmptyFilter before it asks here.
  switch (k) {
    case FilterKind::AndFilter: return qlangOpAnd;
    case FilterKind::OrFilter: return qlangOpOr;
    case FilterKind::NotFilter: return qlangOpNot;
    case FilterKind::TrueFilter: return qlangOpTrue;
    case FilterKind::EQFilter: return qlangOpEqual;
    case FilterKind::LTFilter: return qlangOpLt;
    case FilterKind::GTFilter: return qlangOpGt;
    case FilterKind::LEFilter: return qlangOpLe;
    case FilterKind::GEFilter: return qlangOpGe;
    case FilterKind::RegexpFilter: return qlangOpRegexp;
    case FilterKind::ContainsFilter: return qlangOpContains;
    case FilterKind::EmptyFilter: break;
  }
  throw ProgrammingError("operatorOf: EmptyFilter has no operator");
}

// The two-operand operators in reading order, with the alternative each gives; "=" and "!=" are
// only read, never written.
struct PairOperator {
  // Points at the constant instead of copying it, so setting up the table takes only an address
  // and the text is looked at when a filter is read.
  const std::string* text;
  FilterKind kind;
  // When set, the leaf is wrapped in a NotFilter, as "not equal" has no alternative of its own.
  bool negated;
};
const PairOperator kPairOperators[] = {
    {&qlangOpEqual, FilterKind::EQFilter, false},
    {&qlangOpEqualLegacy, FilterKind::EQFilter, false},
    {&qlangOpNotEqual, FilterKind::EQFilter, true},
    {&qlangOpLt, FilterKind::LTFilter, false},
    {&qlangOpGt, FilterKind::GTFilter, false},
    {&qlangOpLe, FilterKind::LEFilter, false},
    {&qlangOpGe, FilterKind::GEFilter, false},
    {&qlangOpRegexp, FilterKind::RegexpFilter, false},
    {&qlangOpContains, FilterKind::ContainsFilter, false},
};

// Keeps only a reference to the caller's field reader, so an instance must not outlive that
// function; readFilter uses it as a temporary within one call.
template <class F>
class FilterReader {
 public:
  explicit FilterReader(const std::function<Result<F>(const JSValue&)>& readField) : readField_(readField) {}

  // Each call handles one array and recurses into its sub-filters, and the first failure ends the
  // whole read. For example, ["!=", "name", "a"] gives a NotFilter around an EQFilter with field
  // "name" and the quoted string "a".
  Result<Filter<F>> read(const JSValue& v, std::size_t depth) const {
    if (v.isNull()) return Ok(Filter<F>());
    static const std::string kShape = "Cannot deserialise filter: expected array [string, args], got ";
    if (!v.isArray() || v.asArray().empty() || !v.asArray().front().isString())
      return Bad(kShape + encodeJSONPretty(v));
    // Bounds the recursion, and with it the stack used by input from outside. The outermost filter
    // has depth 0, so operators are accepted at depths 0 to kMaxJSONDepth - 1; a null is accepted
    // before this test.
    if (depth >= kMaxJSONDepth)
      return Bad("Cannot deserialise filter: nested deeper than " + showUInt(kMaxJSONDepth) + " levels");
    const JSArray& xs = v.asArray();
    const std::string& op = xs.front().asString();
    // The arguments are copied so that the error paths can move them into a message. op still
    // refers into v, which stays untouched, so it remains valid.
    JSArray args(xs.begin() + 1, xs.end());
    if (op == qlangOpAnd || op == qlangOpOr) {
      std::vector<Filter<F>> subs;
      subs.reserve(args.size());
      // The number of arguments is not checked for these two operators, and the order of the
      // sub-filters is kept.
      for (const JSValue& a : args) {
        auto r = read(a, depth + 1);
        if (r.isBad()) return r;
        subs.push_back(std::move(r).value());
      }
      return Ok(
          Filter<F>::connective(op == qlangOpAnd ? FilterKind::AndFilter : FilterKind::OrFilter, std::move(subs)));
    }
    if (op == qlangOpNot) {
      if (args.size() != 1)
        return Bad("Cannot deserialise field, expected [filter] but got " + showArgs(std::move(args)));
      auto r = read(args.front(), depth + 1);
      if (r.isBad()) return r;
      return Ok(NotFilter(std::move(r).value()));
    }
    if (op == qlangOpTrue) {
      if (args.size() != 1)
        return Bad("Cannot deserialise field, expected [fieldname] but got " + showArgs(std::move(args)));
      auto field = readField_(args.front());
      if (field.isBad()) return Bad(std::move(field).error());
      return Ok(Filter<F>::leaf(FilterKind::TrueFilter, std::move(field).value(), std::monostate()));
    }
    for (const PairOperator& p : kPairOperators) {
      // Texts are compared in table order and the first match decides; every path after this line
      // returns.
      if (op != *p.text) continue;
      if (args.size() != 2)
        return Bad("Cannot deserialise field/value pair, expected [fieldname, value] but got " +
                   showArgs(std::move(args)));
      auto field = readField_(args[0]);
      if (field.isBad()) return Bad(std::move(field).error());
      std::variant<std::monostate, FilterValue, FilterRegex> operand;
      // Only the pattern operator compiles its operand. The others take a string or a whole
      // number, so a fraction is refused for them.
      if (p.kind == FilterKind::RegexpFilter) {
        auto r = readJSON<FilterRegex>(args[1]);
        if (r.isBad()) return Bad(std::move(r).error());
        operand = std::move(r).value();
      } else {
        auto r = readJSON<FilterValue>(args[1]);
        if (r.isBad()) return Bad(std::move(r).error());
        operand = std::move(r).value();
      }
      Filter<F> leaf = Filter<F>::leaf(p.kind, std::move(field).value(), std::move(operand));
      return Ok(p.negated ? NotFilter(std::move(leaf)) : std::move(leaf));
    }
    return Bad("Unknown filter operand '" + op + "'");
  }

 private:
  static std::string showArgs(JSArray args) { return encodeJSONPretty(JSValue::array(std::move(args))); }
  const std::function<Result<F>(const JSValue&)>& readField_;
};

}  // namespace

// The reverse of readFilter: null for the empty filter, otherwise an array led by the operator. A
// TrueFilter is written with its field alone, and a filter read from "!=" comes out as the "not"
// operator around an equality.
template <class F>
JSValue showFilter(const std::function<JSValue(const F&)>& showField, const Filter<F>& f) {
  const FilterKind k = f.kind();
  if (k == FilterKind::EmptyFilter) return JSValue::null();
  JSArray out;
  out.push_back(JSValue::string(operatorOf(k)));
  if (isLeaf(k)) {
    out.push_back(showField(f.field()));
    if (k == FilterKind::RegexpFilter)
      out.push_back(showJSON(f.regex()));
    else if (isValueLeaf(k))
      out.push_back(showFilterValue(f.value()));
  } else {
    // Recursion covers both the connectives and NotFilter, whose single child becomes the one
    // argument the reader expects.
    for (const Filter<F>& s : f.children()) out.push_back(showFilter(showField, s));
  }
  return JSValue::array(std::move(out));
}

template <class F>
Result<Filter<F>> readFilter(const std::function<Result<F>(const JSValue&)>& readField, const JSValue& v) {
  return FilterReader<F>(readField).read(v, 0);
}

template <class F>
void showsPrecFilter(const std::function<void(int, const F&, std::string&)>& showField, int prec, const Filter<F>& f,
                     std::string& out) {
  const FilterKind k = f.kind();
  if (k == FilterKind::EmptyFilter) {
    out.append(enumName(k));
    return;
  }
  // Precedence 11 marks an argument of a constructor, which must be bracketed if it has arguments
  // of its own. A TrueFilter below a NotFilter is therefore shown in parentheses, but not at the
  // top with precedence 0.
  const bool paren = prec >= 11;
  if (paren) out.push_back('(');
  out.append(enumName(k));
  out.push_back(' ');
  if (k == FilterKind::AndFilter || k == FilterKind::OrFilter) {
    out.push_back('[');
    for (std::size_t i = 0; i < f.children().size(); ++i) {
      if (i > 0) out.push_back(',');
      // Brackets and commas already separate the elements, so each starts again at precedence 0.
      showsPrecFilter(showField, 0, f.children()[i], out);
    }
    out.push_back(']');
  } else if (k == FilterKind::NotFilter) {
    showsPrecFilter(showField, 11, f.child(), out);
  } else {
    showField(11, f.field(), out);
    if (k == FilterKind::RegexpFilter) {
      out.push_back(' ');
      showsPrec(11, f.regex(), out);
    } else if (isValueLeaf(k)) {
      out.push_back(' ');
      showsPrec(11, f.value(), out);
    }
  }
  if (paren) out.push_back(')');
}

// The three templates are defined in this source file, so other files can link only against the
// instantiations listed here. Another field type needs its own set of three.
template JSValue showFilter<std::string>(const std::function<JSValue(const std::string&)>&, const Filter<std::string>&);
template Result<Filter<std::string>> readFilter<std::string>(const std::function<Result<std::string>(const JSValue&)>&,
                                                             const JSValue&);
template void showsPrecFilter<std::string>(const std::function<void(int, const std::string&, std::string&)>&, int,
                                           const Filter<std::string>&, std::string&);

// ---- item kinds -----------------------------------------------------------------------------

JSValue JSONTraits<ItemType>::show(const ItemType& t) {
  return std::visit([](auto k) { return showJSON(k); }, t.kind);
}

Result<ItemType> JSONTraits<ItemType>::read(const JSValue& v) {
  if (!v.isString()) return Bad("Invalid value '" + encodeJSONPretty(v) + "' for query type");
  const std::string& s = v.asString();
  // Opcode kinds are tried first, so a text known to both enumerations would be read as an opcode
  // kind. Keeping their texts distinct keeps the reading unambiguous.
  if (auto op = queryTypeOpFromRaw(s); op.isOk()) return Ok(ItemTypeOpCode(op.value()));
  if (auto luxi = queryTypeLuxiFromRaw(s); luxi.isOk()) return Ok(ItemTypeLuxi(luxi.value()));
  return Bad("Can't parse value '" + s + "' as neither QueryTypeLuxi nor QueryTypeOp");
}

void ShowTraits<ItemType>::showsPrec(int prec, const ItemType& t, std::string& out) {
  if (const auto* luxi = std::get_if<QueryTypeLuxi>(&t.kind))
    showCon(prec, out, "ItemTypeLuxi", *luxi);
  else
    showCon(prec, out, "ItemTypeOpCode", std::get<QueryTypeOp>(t.kind));
}

// ---- field definitions, answers -------------------------------------------------------------

CORVEL_DEFINE_RECORD(FieldDefinition, fdef, CORVEL_FIELD_DEFINITION_FIELDS)
CORVEL_DEFINE_RECORD(QueryResult, qres, CORVEL_QUERY_RESULT_FIELDS)
CORVEL_DEFINE_RECORD(QueryFieldsResult, qfieldres, CORVEL_QUERY_FIELDS_RESULT_FIELDS)

JSValue JSONTraits<ResultEntry>::show(const ResultEntry& e) {
  // A missing value is written as null, so the pair always has two elements, as the reader
  // demands.
  return JSValue::array({showJSON(e.rentryStatus), e.rentryValue.value_or(JSValue::null())});
}

Result<ResultEntry> JSONTraits<ResultEntry>::read(const JSValue& v) {
  if (!v.isArray() || v.asArray().size() != 2) return Bad("Unable to read Pair");
  auto status = readJSON<ResultStatus>(v.asArray()[0]);
  if (status.isBad()) return Bad(std::move(status).error());
  const JSValue& value = v.asArray()[1];
  // Null is read as a missing value, so an entry holding an explicit null comes back from a round
  // trip without one.
  return Ok(ResultEntry{status.value(), value.isNull() ? std::nullopt : std::optional<JSValue>(value)});
}

void ShowTraits<ResultEntry>::showsPrec(int prec, const ResultEntry& e, std::string& out) {
  RecordShow(prec, "ResultEntry", out).field("rentryStatus", e.rentryStatus).field("rentryValue", e.rentryValue).done();
}

// Meant for the failing states only: callers must rule out RSNormal first, since it leaves the
// switch and ends in the exception below.
std::string resultStatusFailure(ResultStatus s) {
  switch (s) {
    case ResultStatus::RSNormal: break;
    case ResultStatus::RSUnknown: return "Unknown field";
    case ResultStatus::RSNoData: return "No data for a field";
    case ResultStatus::RSUnavail: return "Corvel reports unavailable data";
    case ResultStatus::RSOffline: return "Corvel reports resource as offline";
  }
  throw ProgrammingError("resultStatusFailure: RSNormal is no failure");
}

}  // namespace corvel

CORVEL_DECLARATIONS(QueryLanguage) {
  using namespace corvel;
  r.enumeration<FilterKind>();
  r.enumeration<QueryTypeOp>();
  r.enumeration<QueryTypeLuxi>();
  r.enumeration<FieldType>();
  r.enumeration<ResultStatus>();
  r.record<FieldDefinition>();
  r.record<QueryResult>();
  r.record<QueryFieldsResult>();
  // The case texts are spelt in the declarations; they must be the constants' texts.
  r.check("table", "query kind and field type texts", [] {
    auto same = [](std::string_view what, std::string_view raw, const std::string& constant) {
      if (raw != constant)
        throw ProgrammingError(std::string(what) + " " + std::string(raw) + " differs from the constant " + constant);
    };
    // Each table is indexed by the position of the enumeration's case, so its entries must follow
    // the declaration order. A case added to the enumeration needs an entry here too, otherwise
    // the index would run past the end.
    const std::string* ops[] = {&qrCluster, &qrInstance, &qrNode, &qrGroup, &qrOs, &qrExport, &qrNetwork};
    for (QueryTypeOp k : enumAll<QueryTypeOp>()) same("QueryTypeOp", enumRawText(k), *ops[enumFromEnum(k)]);
    const std::string* luxi[] = {&qrLock, &qrJob, &qrFilter};
    for (QueryTypeLuxi k : enumAll<QueryTypeLuxi>()) same("QueryTypeLuxi", enumRawText(k), *luxi[enumFromEnum(k)]);
    const std::string* kinds[] = {&qftUnknown,     &qftText, &qftBool,      &qftNumber,
                                  &qftNumberFloat, &qftUnit, &qftTimestamp, &qftOther};
    for (FieldType k : enumAll<FieldType>()) same("FieldType", enumRawText(k), *kinds[enumFromEnum(k)]);
  });
}
