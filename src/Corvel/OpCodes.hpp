// The job operations of the cluster manager: the 76 opcode kinds, each a record of its parameters,
// generated from the catalogue table (Corvel/OpCodes/Catalogue.hpp); the parameters common to all
// opcodes; meta-opcodes; identifiers, summaries, field accessors and the descriptor table.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "Corvel/OpCodes/Catalogue.hpp"
#include "Corvel/OpCodes/Literals.hpp"
#include "Corvel/OpParams.hpp"
#include "Corvel/THH/OpCodeDecl.hpp"
#include "Corvel/Types/Jobs.hpp"

namespace corvel {

// ---- the kinds -----------------------------------------------------------------------------------

// The value a field holds before it is set. The kinds are aggregates that readers build and then
// fill; a required field of a checked type starts from a valid value of that type.
template <class T>
T unsetField() {
  if constexpr (std::is_default_constructible_v<T>)
    return T{};
  else if constexpr (std::is_same_v<T, NonEmptyString>)
    return mkNonEmpty("-").value();
  else if constexpr (std::is_same_v<T, NonNegative<int64_t>>)
    return forceNonNeg(0);
  else if constexpr (std::is_same_v<T, Positive<int64_t>>)
    return mkPositive<int64_t>(1).value();
  else if constexpr (std::is_same_v<T, DiskIndex>)
    return mkDiskIndex(0).value();
  else
    return ExportTarget::remote({});
}

#define CORVEL_OPCODE_MEMBER_(prefix, sel, fieldExpr, ...) __VA_ARGS__ prefix##sel = unsetField<__VA_ARGS__>();
#define CORVEL_OPCODE_STRUCT_(Name, result, doc, descr)          \
  struct Name {                                                  \
    CORVEL_OP_FIELDS_##Name(CORVEL_OPCODE_MEMBER_, op)           \
    friend bool operator==(const Name&, const Name&) = default;  \
    friend auto operator<=>(const Name&, const Name&) = default; \
  };                                                             \
  CORVEL_DECLARE_RECORD_SERIALISATION(Name)
CORVEL_OPCODE_KINDS(CORVEL_OPCODE_STRUCT_)
#undef CORVEL_OPCODE_STRUCT_
#undef CORVEL_OPCODE_MEMBER_

namespace opcodes_detail {
template <class First, class... Cases>
struct TailVariant {
  using type = std::variant<Cases...>;
};
}  // namespace opcodes_detail

#define CORVEL_OPCODE_ALT_(Name, result, doc, descr) , Name
using OpCodeVariant = opcodes_detail::TailVariant<void CORVEL_OPCODE_KINDS(CORVEL_OPCODE_ALT_)>::type;
#undef CORVEL_OPCODE_ALT_

// One of the 76 kinds; the alternative's index is the kind's tag. Opcodes order by tag, then by
// their parameters in declaration order.
struct OpCode : OpCodeVariant {
  using variant::variant;
  // Out of line: the 76-way variant's copy, move and destruction would otherwise be instantiated
  // in every file that copies an opcode.
  OpCode();
  OpCode(const OpCode&);
  OpCode(OpCode&&) noexcept;
  OpCode& operator=(const OpCode&);
  OpCode& operator=(OpCode&&) noexcept;
  ~OpCode();
  friend bool operator==(const OpCode& a, const OpCode& b);
  friend std::partial_ordering operator<=>(const OpCode& a, const OpCode& b);
};

const SumDecl& corvelSumDecl(const OpCode*);

// ---- wire form -----------------------------------------------------------------------------------
// Writing (OpCodes/Encode.cpp) follows the catalogue: "OP_ID" first, then each parameter of the kind
// in declaration order; an absent optional parameter leaves no key (never null) and a secret value
// is written as "<redacted>". Writing never fails. Lists go through showJSONs.

// Reading (OpCodes/Decode.cpp) dispatches on "OP_ID" and reads the kind's parameters in declaration
// order; the consumed keys are the kind's keys and "OP_ID", whatever the object holds.
template <>
struct DictObject<OpCode> {
  static JSObject toDict(const OpCode& op);
  static Result<std::pair<OpCode, UsedKeys>> fromDictWKeys(const JSObject& o);
};
template <>
struct JSONTraits<OpCode> {
  static JSValue show(const OpCode& op);
  static Result<OpCode> read(const JSValue& v);
};

// The field of the multi-allocation's instance requests: the elements are written as held, except
// that the values of each request's secret OS parameters are redacted, keys kept.
Field<std::vector<JSValue>> redactingInstanceRequests(Field<std::vector<JSValue>> f);
// That redaction of a list of instance requests.
JSValue showInstanceRequests(const std::vector<JSValue>& requests);

// "OP_INSTANCE_MIGRATE".
const std::string& opID(const OpCode& op);
// "zvt:opcode:instance_migrate".
const std::string& opReasonSrcID(const OpCode& op);
// Every identifier, ascending by byte value.
const std::vector<std::string>& allOpIDs();
// The keys of the kind with that identifier, ascending by byte value; empty for any other text.
std::vector<std::string> allOpFields(std::string_view id);
// One descriptor per kind, in tag order.
const std::vector<OpCodeDescriptor>& pyClasses();

// The identifier without "OP_", with the kind's descriptive value in parentheses where it has one.
std::string opSummary(const OpCode& op);

// ---- field accessors -----------------------------------------------------------------------------
// Each reads one parameter from every kind that carries it; on any other kind it is a programming
// error ("No match in record selector opForce").

#define CORVEL_OPCODE_ACCESSOR_DECL_(name, ...) const __VA_ARGS__& name(const OpCode& op);
CORVEL_OPCODE_ACCESSORS(CORVEL_OPCODE_ACCESSOR_DECL_)
#undef CORVEL_OPCODE_ACCESSOR_DECL_

// ---- common parameters ---------------------------------------------------------------------------

struct CommonOpParams {
  std::optional<bool> opDryRun;
  std::optional<NonNegative<int64_t>> opDebugLevel;
  OpSubmitPriority opPriority = OpSubmitPriority::OpPrioNormal;
  std::optional<std::vector<JobDependency>> opDepends;
  std::optional<std::string> opComment;
  ReasonTrail opReason;
  friend bool operator==(const CommonOpParams&, const CommonOpParams&) = default;
  friend auto operator<=>(const CommonOpParams&, const CommonOpParams&) = default;
};

#define CORVEL_COMMON_OP_PARAMS_FIELDS(F, X)                                         \
  F(X, DryRun, (pDryRun()), std::optional<bool>)                                      \
  F(X, DebugLevel, (pDebugLevel()), std::optional<NonNegative<int64_t>>)              \
  F(X, Priority, (pOpPriority()), OpSubmitPriority)                                   \
  F(X, Depends, (pDependencies()), std::optional<std::vector<JobDependency>>)         \
  F(X, Comment, (pComment()), std::optional<std::string>)                             \
  F(X, Reason, (pReason()), ReasonTrail)
CORVEL_DECLARE_RECORD_SERIALISATION(CommonOpParams)

inline const std::optional<bool>& opDryRun(const CommonOpParams& p) { return p.opDryRun; }
inline const std::optional<NonNegative<int64_t>>& opDebugLevel(const CommonOpParams& p) { return p.opDebugLevel; }
inline OpSubmitPriority opPriority(const CommonOpParams& p) { return p.opPriority; }
inline const std::optional<std::vector<JobDependency>>& opDepends(const CommonOpParams& p) { return p.opDepends; }
inline const std::optional<std::string>& opComment(const CommonOpParams& p) { return p.opComment; }
inline const ReasonTrail& opReason(const CommonOpParams& p) { return p.opReason; }

// No dry run, no debug level, normal priority, no dependencies, no comment, an empty reason trail.
const CommonOpParams& defOpParams();

// ---- meta-opcodes --------------------------------------------------------------------------------

// An opcode with its common parameters: what a job holds for each of its operations.
struct MetaOpCode {
  CommonOpParams metaParams;
  OpCode metaOpCode;
  friend bool operator==(const MetaOpCode&, const MetaOpCode&) = default;
  friend std::partial_ordering operator<=>(const MetaOpCode& a, const MetaOpCode& b);
};

inline const CommonOpParams& metaParams(const MetaOpCode& m) { return m.metaParams; }
inline const OpCode& metaOpCode(const MetaOpCode& m) { return m.metaOpCode; }

MetaOpCode wrapOpCode(OpCode op);
MetaOpCode setOpComment(std::string comment, MetaOpCode m);
MetaOpCode setOpPriority(OpSubmitPriority prio, MetaOpCode m);
// Makes every relative dependency absolute against the holding job's id; fails on the first that
// names a negative id ("Invalid value for job ID ' -1'").
Result<MetaOpCode> resolveDependencies(const MetaOpCode& m, JobId job);

template <>
struct ShowTraits<MetaOpCode> {
  static void showsPrec(int prec, const MetaOpCode& m, std::string& out) {
    RecordShow(prec, "MetaOpCode", out).field("metaParams", m.metaParams).field("metaOpCode", m.metaOpCode).done();
  }
};

// One flat object: the common pairs first, then "OP_ID" and the opcode's own pairs.
template <>
struct DictObject<MetaOpCode> {
  static JSObject toDict(const MetaOpCode& m);
  static Result<std::pair<MetaOpCode, UsedKeys>> fromDictWKeys(const JSObject& o);
};
template <>
struct JSONTraits<MetaOpCode> {
  static JSValue show(const MetaOpCode& m);
  static Result<MetaOpCode> read(const JSValue& v);
};

}  // namespace corvel
