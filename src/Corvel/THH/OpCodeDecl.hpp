// Sum types whose cases carry declared fields: the opcode type and the LUXI call type. Each case is
// a record declared with CORVEL_DECLARE_RECORD (the case's struct, named by the case name); the sum
// type derives from std::variant of the cases, in declaration order:
//
//   CORVEL_DECLARE_RECORD(OpTestDelay, op, OP_TEST_DELAY_FIELDS)  ... one per case (header)
//   CORVEL_DEFINE_OPCODE_RECORD(OpTestDelay, OP_TEST_DELAY_FIELDS)  ... one per case (.cpp)
//   struct OpCode : std::variant<OpClusterPostInit, OpTestDelay> { using variant::variant; };
//   const corvel::SumDecl& corvelSumDecl(const OpCode*);                       // header
//
//   const corvel::SumDecl& corvelSumDecl(const OpCode*) {                      // one .cpp
//     static const corvel::SumDecl d = corvel::makeOpCodeDecl<OpCode>({
//         {"OpClusterPostInit", "Bool", "Post cluster initialisation.", ""},
//         {"OpTestDelay", "()", "Sleeps.", "duration"}});
//     return d;
//   }
//
// The dictionary form writes ("OP_ID", deCamelCase of the case name) first for opcodes and nothing
// of the kind for calls; reading dispatches on "OP_ID" ("Unknown opcode " + the text otherwise).
// Everything else (opID, allOpIDs, genOpLowerStrip, allOpFields, pyClasses, opToArgs) is derived
// from the same declaration.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "Corvel/PyValue.hpp"
#include "Corvel/THH/Enum.hpp"
#include "Corvel/THH/PyType.hpp"
#include "Corvel/THH/Record.hpp"

namespace corvel {

// "OpClusterPostInit" -> "OP_CLUSTER_POST_INIT": a word begins at every upper-case letter.
std::string deCamelCase(std::string_view s);
// prefix + lower-cased deCamelCase of the name without its leading "Op"; a name without it is
// refused with "<name> doesn't start with Op".
std::string opLowerStrip(std::string_view prefix, std::string_view caseName);

// What the opcode catalogue says of a case besides its fields.
// Each entry names its case: the catalogue is checked against the cases, not matched by position.
struct OpCaseMeta {
  std::string caseName;    // "OpClusterVerify"
  std::string resultType;  // a type expression for the scripting side ("Bool", "JobIdListOnly", "()")
  std::string doc;
  std::string descr;  // the key of the descriptive parameter, or empty
};

struct OpCodeField {
  std::string ocfName;
  PyType ocfType;
  std::optional<PyValueEx> ocfDefl;  // the default as a literal of the scripting side
  std::string ocfDoc;
};

struct OpCodeDescriptor {
  std::string ocdName;
  PyType ocdType;
  std::string ocdDoc;
  std::vector<OpCodeField> ocdFields;
  std::string ocdDescr;
};

struct SumCase {
  std::string name;  // the case name, also the case record's name
  std::string id;    // deCamelCase of the name
  const RecordDecl* rec;
  OpCaseMeta meta;
};

class SumDecl {
 public:
  using IndexFn = std::size_t (*)(const void*);
  using GetFn = const void* (*)(const void*);
  using EmplaceFn = void* (*)(void*, std::size_t);

  SumDecl(bool writeOpId, std::vector<SumCase> cases, IndexFn index, GetFn get, EmplaceFn emplace);

  bool writesOpId() const { return writeOpId_; }
  const std::vector<SumCase>& cases() const { return cases_; }
  const SumCase& caseOf(const void* v) const { return cases_[index_(v)]; }

  void toDict(const void* v, JSObject& out) const;
  // The value read from the pairs and the keys it consumed; "OP_ID" selects the case.
  std::optional<std::string> fromDictWKeys(const JSObject& obj, void* v, UsedKeys& used) const;
  void showsPrec(int prec, const void* v, std::string& out) const;
  // The sorted, duplicate-free keys of the case with that identifier; empty for any other text.
  std::vector<std::string> fieldsOfId(std::string_view id) const;
  // The identifiers of all cases, ascending.
  std::vector<std::string> allIds() const;
  std::vector<OpCodeDescriptor> descriptors() const;

 private:
  bool writeOpId_;
  std::vector<SumCase> cases_;
  IndexFn index_;
  GetFn get_;
  EmplaceFn emplace_;
};

// An opcode parameter: a record field that also keeps its default as a literal of the scripting
// side, for the descriptor table.
template <class R, class M, class T>
FieldSlot bindOpField(M R::*m, std::string_view prefix, std::string_view selector, Field<T> f) {
  std::shared_ptr<const void> literal;
  if constexpr (requires(const T& x) { PyValue<T>::showValue(x); }) {
    if (f.fieldDefault) literal = std::make_shared<const PyValueEx>(*f.fieldDefault);
  }
  FieldSlot s = bindField(m, prefix, selector, std::move(f));
  s.defaultLiteral = std::move(literal);
  return s;
}

template <class S>
concept DeclaredSum = requires(const S* p) {
  { corvelSumDecl(p) } -> std::same_as<const SumDecl&>;
};

template <DeclaredSum S>
const SumDecl& sumDecl() {
  return corvelSumDecl(static_cast<const S*>(nullptr));
}

namespace sum_detail {
// std::variant of every type but the first, so that a list generated with a leading comma can
// name the cases.
template <class First, class... Cases>
struct TailVariant {
  using type = std::variant<Cases...>;
};

[[noreturn]] void refuseCaseCount(std::size_t cases, std::size_t descriptions);
// Refuses metadata that names another case than the one in its place.
void checkCaseMeta(const std::string& caseName, const OpCaseMeta& meta);
// Opcode parameters take the prefix "op", and one accessor has one member type in every case.
void checkOpCodeCases(const std::vector<const RecordDecl*>& cases);

template <class S, class... Cases>
SumDecl build(bool writeOpId, std::vector<OpCaseMeta> meta, const std::variant<Cases...>*) {
  static_assert((DeclaredRecord<Cases> && ...), "every case is a declared record");
  std::vector<const RecordDecl*> recs{&recordDecl<Cases>()...};
  // A catalogue whose descriptions do not line up with its cases is a transcription slip.
  if (writeOpId) {
    if (meta.size() != recs.size()) refuseCaseCount(recs.size(), meta.size());
    for (std::size_t i = 0; i < recs.size(); ++i) checkCaseMeta(recs[i]->name(), meta[i]);
    checkOpCodeCases(recs);
  }
  std::vector<SumCase> cases;
  for (std::size_t i = 0; i < recs.size(); ++i)
    cases.push_back(SumCase{recs[i]->name(), deCamelCase(recs[i]->name()), recs[i], i < meta.size() ? meta[i] : OpCaseMeta{}});
  auto index = [](const void* v) { return static_cast<const S*>(v)->index(); };
  auto get = [](const void* v) -> const void* {
    return std::visit([](const auto& c) -> const void* { return &c; },
                      static_cast<const std::variant<Cases...>&>(*static_cast<const S*>(v)));
  };
  auto emplace = [](void* v, std::size_t i) -> void* {
    static constexpr void* (*table[])(S&) = {[](S& s) -> void* { return &s.template emplace<Cases>(); }...};
    return table[i](*static_cast<S*>(v));
  };
  return SumDecl(writeOpId, std::move(cases), +index, +get, +emplace);
}
}  // namespace sum_detail

// The declaration of an opcode type; meta gives each case, in order, by name with its result type,
// doc and descriptive key.
template <class S>
SumDecl makeOpCodeDecl(std::vector<OpCaseMeta> meta) {
  return sum_detail::build<S>(true, std::move(meta), static_cast<const S*>(nullptr));
}

// The declaration of a call type: no "OP_ID" is written.
template <class S>
SumDecl makeLuxiDecl() {
  return sum_detail::build<S>(false, {}, static_cast<const S*>(nullptr));
}

template <DeclaredSum S>
JSObject sumToDict(const S& v) {
  JSObject out;
  sumDecl<S>().toDict(&v, out);
  return out;
}

template <DeclaredSum S>
Result<std::pair<S, UsedKeys>> sumFromDictWKeys(const JSObject& obj) {
  S v;
  UsedKeys used;
  if (auto err = sumDecl<S>().fromDictWKeys(obj, &v, used)) return Bad(std::move(*err));
  return Ok(std::pair<S, UsedKeys>(std::move(v), std::move(used)));
}

template <DeclaredSum S>
Result<S> sumFromDict(const JSObject& obj) {
  auto r = sumFromDictWKeys<S>(obj);
  if (r.isBad()) return Bad(std::move(r).error());
  return Ok(std::move(r).value().first);
}

template <DeclaredSum S>
struct DictObject<S> {
  static JSObject toDict(const S& v) { return sumToDict(v); }
  static Result<std::pair<S, UsedKeys>> fromDictWKeys(const JSObject& o) { return sumFromDictWKeys<S>(o); }
};

// readJSONfromDict over the dictionary form.
template <DeclaredSum S>
Result<S> sumLoad(const JSValue& v) {
  return readJSONfromDict<S>(v);
}

// The case name (the LUXI method name).
template <DeclaredSum S>
const std::string& sumCaseName(const S& v) {
  return sumDecl<S>().caseOf(&v).name;
}

// deCamelCase of the case name ("OP_INSTANCE_MIGRATE").
template <DeclaredSum S>
const std::string& sumOpId(const S& v) {
  return sumDecl<S>().caseOf(&v).id;
}

// The argument array of a call: the values of its dictionary form, in order.
template <DeclaredSum S>
JSValue sumToArgs(const S& v) {
  JSArray out;
  for (auto& [k, x] : sumToDict(v)) out.push_back(std::move(x));
  return JSValue::array(std::move(out));
}

// All case names, ascending.
template <DeclaredSum S>
std::vector<std::string> sumAllCaseNames() {
  std::vector<std::string> out;
  for (const SumCase& c : sumDecl<S>().cases()) out.push_back(c.name);
  std::sort(out.begin(), out.end());
  return out;
}

// ---- the names the opcode and call modules use ----

// The identifier of a value's case: deCamelCase of the case name ("OP_INSTANCE_MIGRATE").
template <DeclaredSum S>
const std::string& opID(const S& v) {
  return sumOpId(v);
}

// The identifiers of all cases, ascending by character code.
template <DeclaredSum S>
const std::vector<std::string>& allOpIDs() {
  static const std::vector<std::string> ids = sumDecl<S>().allIds();
  return ids;
}

// The keys of the case with that identifier, sorted and each once; empty for any other text.
template <DeclaredSum S>
std::vector<std::string> allOpFields(std::string_view id) {
  return sumDecl<S>().fieldsOfId(id);
}

// The descriptor table, one entry per case in declaration order; built once.
template <DeclaredSum S>
const std::vector<OpCodeDescriptor>& pyClasses() {
  static const std::vector<OpCodeDescriptor> table = sumDecl<S>().descriptors();
  return table;
}

// The argument array of a call: the values of its dictionary form, in order.
template <DeclaredSum S>
JSValue opToArgs(const S& v) {
  return sumToArgs(v);
}

// One text per case, in declaration order: prefix + the lower-cased words of the case name after
// its leading "Op". Building it refuses a case without that "Op" ("<name> doesn't start with Op").
//   const std::string& opReasonSrcID(const OpCode& op) {
//     static const auto texts = genOpLowerStrip<OpCode>("zvt:opcode:");
//     return texts[op.index()];
//   }
template <DeclaredSum S>
std::vector<std::string> genOpLowerStrip(std::string_view prefix) {
  std::vector<std::string> out;
  for (const SumCase& c : sumDecl<S>().cases()) out.push_back(opLowerStrip(prefix, c.name));
  return out;
}

template <DeclaredSum S>
struct JSONTraits<S> {
  static JSValue show(const S& v) { return JSValue::object(sumToDict(v)); }
  static Result<S> read(const JSValue& v) { return sumLoad<S>(v); }
};

template <DeclaredSum S>
struct ShowTraits<S> {
  static void showsPrec(int prec, const S& v, std::string& out) { sumDecl<S>().showsPrec(prec, &v, out); }
};

}  // namespace corvel

#define CORVEL_OP_SLOT_(prefix, sel, fieldExpr, ...) \
  ::corvel::bindOpField<CorvelRec_, __VA_ARGS__>(&CorvelRec_::prefix##sel, #prefix, #sel, fieldExpr),

// The definition of one opcode case, declared with CORVEL_DECLARE_RECORD(Name, op, FIELDS).
#define CORVEL_DEFINE_OPCODE_RECORD(Name, FIELDS) CORVEL_DEFINE_RECORD_WITH_(Name, op, FIELDS, true, CORVEL_OP_SLOT_)

// ---- LUXI calls ----
// One table gives the call type, its cases' records and the companion request enumeration:
//
//   #define CORVEL_LUXI_CALLS(X, P) X(P, QueryClusterInfo, NO_ARGS) X(P, Query, QUERY_ARGS) ...
//   CORVEL_DECLARE_LUXI(LuxiOp, LuxiReq, luxiReq, arg, CORVEL_LUXI_CALLS)   // header
//   CORVEL_DEFINE_LUXI(LuxiOp, arg, CORVEL_LUXI_CALLS)                      // one .cpp
//
// gives the records Query {argWhat, ...} (each call's arguments under the prefix), the call type
// LuxiOp, and the text-valued enumeration LuxiReq with the cases ReqQueryClusterInfo, ReqQuery, ...
// whose raw values are the call names, with luxiReqToRaw / luxiReqFromRaw and its JSON form. The
// constant luxiReq<Call> must exist for every call where CORVEL_DEFINE_LUXI is expanded; the
// registry's check (DeclRegistry::luxiCalls) finds any that holds another text than the call name.
#define CORVEL_LUXI_RECORD_(prefix, Name, FIELDS) CORVEL_DECLARE_RECORD(Name, prefix, FIELDS)
#define CORVEL_LUXI_DEFINE_RECORD_(prefix, Name, FIELDS) CORVEL_DEFINE_RECORD(Name, prefix, FIELDS)
#define CORVEL_LUXI_ALT_(prefix, Name, FIELDS) , Name
#define CORVEL_LUXI_REQ_CASE_(prefix, Name, FIELDS) Req##Name,
#define CORVEL_LUXI_REQ_ENTRY_(prefix, Name, FIELDS) ::corvel::EnumCase<E>{E::Req##Name, "Req" #Name, #Name, 0},
#define CORVEL_LUXI_CONSTANT_(prefix, Name, FIELDS) {std::string_view(#Name), std::string_view(luxiReq##Name)},

#define CORVEL_DECLARE_LUXI(Op, Req, req, prefix, CALLS)                                                \
  CALLS(CORVEL_LUXI_RECORD_, prefix)                                                                    \
  struct Op : ::corvel::sum_detail::TailVariant<void CALLS(CORVEL_LUXI_ALT_, prefix)>::type {          \
    using variant::variant;                                                                             \
    /* out of line, as for opcodes */                                                                   \
    Op();                                                                                               \
    Op(const Op&);                                                                                      \
    Op(Op&&) noexcept;                                                                                  \
    Op& operator=(const Op&);                                                                           \
    Op& operator=(Op&&) noexcept;                                                                       \
    ~Op();                                                                                              \
  };                                                                                                    \
  const ::corvel::SumDecl& corvelSumDecl(const Op*);                                                    \
  /* Each call name with the text of its request constant. */                                          \
  const std::vector<std::pair<std::string_view, std::string_view>>& corvelLuxiReqConstants(const Op*); \
  enum class Req : int { CALLS(CORVEL_LUXI_REQ_CASE_, prefix) };                                        \
  struct Req##EnumInfo_ {                                                                               \
    using E = Req;                                                                                      \
    static constexpr std::string_view typeName = #Req;                                                  \
    static constexpr bool isInt = false;                                                                \
    static constexpr std::array cases = {CALLS(CORVEL_LUXI_REQ_ENTRY_, prefix)};                        \
  };                                                                                                    \
  Req##EnumInfo_ corvelEnumInfo(Req);                                                                   \
  inline std::string req##ToRaw(Req x) { return std::string(::corvel::enumRawText(x)); }               \
  inline ::corvel::Result<Req> req##FromRaw(std::string_view s) { return ::corvel::enumFromRawText<Req>(s); } \
  CORVEL_ENUM_JSON(Req)

#define CORVEL_DEFINE_LUXI(Op, prefix, CALLS)                                                          \
  CALLS(CORVEL_LUXI_DEFINE_RECORD_, prefix)                                                             \
  Op::Op() = default;                                                                                   \
  Op::Op(const Op&) = default;                                                                          \
  Op::Op(Op&&) noexcept = default;                                                                      \
  Op& Op::operator=(const Op&) = default;                                                               \
  Op& Op::operator=(Op&&) noexcept = default;                                                           \
  Op::~Op() = default;                                                                                  \
  const ::corvel::SumDecl& corvelSumDecl(const Op*) {                                                   \
    static const ::corvel::SumDecl d = ::corvel::makeLuxiDecl<Op>();                                    \
    return d;                                                                                           \
  }                                                                                                     \
  const std::vector<std::pair<std::string_view, std::string_view>>& corvelLuxiReqConstants(const Op*) { \
    static const std::vector<std::pair<std::string_view, std::string_view>> table = {                  \
        CALLS(CORVEL_LUXI_CONSTANT_, prefix)};                                                          \
    return table;                                                                                       \
  }
