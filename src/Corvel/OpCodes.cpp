#include "Corvel/OpCodes.hpp"

#include <cmath>
#include <utility>

#include "Corvel/JSON/Value.hpp"
#include "Corvel/THH/Registry.hpp"

namespace corvel {

// ---- declarations ----------------------------------------------------------------------------------

// The kinds' own declarations are in OpCodes/Kinds*.cpp.
CORVEL_DEFINE_RECORD_SERIALISATION(CommonOpParams, op, CORVEL_COMMON_OP_PARAMS_FIELDS)

namespace {

// The metadata of one kind; the case name goes along where the declaration framework takes it.
template <class M>
M caseMeta(const char* name, const char* result, const char* doc, const char* descr) {
  M m;
  if constexpr (requires { m.caseName; }) m.caseName = name;
  m.resultType = result;
  m.doc = doc;
  m.descr = descr;
  return m;
}

std::vector<OpCaseMeta> catalogueMeta() {
#define CORVEL_OPCODE_META_(Name, result, doc, descr) caseMeta<OpCaseMeta>(#Name, result, doc, descr),
  return {CORVEL_OPCODE_KINDS(CORVEL_OPCODE_META_)};
#undef CORVEL_OPCODE_META_
}

const OpCodeVariant& asVariant(const OpCode& op) { return op; }

}  // namespace

OpCode::OpCode() = default;
OpCode::OpCode(const OpCode&) = default;
OpCode::OpCode(OpCode&&) noexcept = default;
OpCode& OpCode::operator=(const OpCode&) = default;
OpCode& OpCode::operator=(OpCode&&) noexcept = default;
OpCode::~OpCode() = default;

const SumDecl& corvelSumDecl(const OpCode*) {
  static const SumDecl d = makeOpCodeDecl<OpCode>(catalogueMeta());
  return d;
}

// ---- identifiers and descriptors -------------------------------------------------------------------

const std::string& opID(const OpCode& op) { return sumOpId(op); }

const std::string& opReasonSrcID(const OpCode& op) {
  static const std::vector<std::string> texts = genOpLowerStrip<OpCode>("zvt:opcode:");
  return texts[op.index()];
}

const std::vector<std::string>& allOpIDs() { return allOpIDs<OpCode>(); }

std::vector<std::string> allOpFields(std::string_view id) { return allOpFields<OpCode>(id); }

const std::vector<OpCodeDescriptor>& pyClasses() { return pyClasses<OpCode>(); }

// ---- summaries -------------------------------------------------------------------------------------

namespace {

// Whole nanoseconds of a duration in seconds, halves to even; a product that is no finite number has
// no integer, so it is shown as the number it is.
std::string delayNanoseconds(double seconds) {
  const double ns = seconds * 1e9;
  if (!std::isfinite(ns)) return showDouble(ns) + " ns";
  const double whole = std::nearbyint(ns) + 0.0;  // the default rounding mode goes to even
  return JSNumber::fromDouble(whole).integerDigits() + " ns";
}

// The descriptive value of a kind that shows a text parameter: the parameter's JSON string.
std::optional<std::string> descriptiveText(const OpCode& op) {
  const SumCase& c = sumDecl<OpCode>().caseOf(&op);
  if (c.meta.descr.empty()) return std::nullopt;
  const void* rec = std::visit([](const auto& k) -> const void* { return &k; }, asVariant(op));
  for (const FieldSlot& s : c.rec->fields()) {
    if (s.info.fieldName != c.meta.descr) continue;
    JSObject pairs;
    s.write(rec, pairs);
    if (pairs.empty() || !pairs.front().second.isString()) return "None";
    return pairs.front().second.asString();
  }
  return std::nullopt;
}

}  // namespace

std::string opSummary(const OpCode& op) {
  std::string out = opID(op).substr(3);
  std::optional<std::string> value;
  if (const auto* g = std::get_if<OpTagsGet>(&asVariant(op)))
    value = std::string(enumName(g->opKind));  // the kind, not the object's name
  else if (const auto* d = std::get_if<OpTestDelay>(&asVariant(op)))
    value = delayNanoseconds(d->opDelayDuration);
  else
    value = descriptiveText(op);
  if (value) out += "(" + *value + ")";
  return out;
}

// ---- common parameters and meta-opcodes ------------------------------------------------------------

const CommonOpParams& defOpParams() {
  static const CommonOpParams p{};
  return p;
}

MetaOpCode wrapOpCode(OpCode op) { return MetaOpCode{defOpParams(), std::move(op)}; }

MetaOpCode setOpComment(std::string comment, MetaOpCode m) {
  m.metaParams.opComment = std::move(comment);
  return m;
}

MetaOpCode setOpPriority(OpSubmitPriority prio, MetaOpCode m) {
  m.metaParams.opPriority = prio;
  return m;
}

Result<MetaOpCode> resolveDependencies(const MetaOpCode& m, JobId job) {
  if (!m.metaParams.opDepends) return Ok(m);
  std::vector<JobDependency> resolved;
  resolved.reserve(m.metaParams.opDepends->size());
  for (const JobDependency& dep : *m.metaParams.opDepends) {
    auto r = absoluteJobDependency(dep, job);
    if (r.isBad()) return Bad(std::move(r).error());
    resolved.push_back(std::move(r).value());
  }
  MetaOpCode out = m;
  out.metaParams.opDepends = std::move(resolved);
  return Ok(std::move(out));
}

}  // namespace corvel

CORVEL_DECLARATIONS(OpCodes) {
  r.opCodes<corvel::OpCode>();
  r.record<corvel::CommonOpParams>();
}
