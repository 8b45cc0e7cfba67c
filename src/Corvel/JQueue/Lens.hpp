// Field access to the job records: one focus per field of QueuedJob and QueuedOpCode, named after
// the field with a final L (qjOpsL, qoStatusL, ...), and validOpCodeL, the meta-opcode inside a
// valid input opcode. Each change builds a new record; every other field is carried over.
//
//   qoStatusL.view(op)                       the field's value
//   qoStatusL.replace(op, OP_STATUS_ERROR)   the copy with the field set
//   qoPriorityL.modify(op, f)                the copy with f applied to the field
#pragma once

#include <functional>
#include <optional>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/JQueue/Objects.hpp"
#include "Corvel/Lens.hpp"

namespace corvel {

#define CORVEL_JQ_FOCUS_(Rec, prefix, Sel, ...)                                                 \
  inline const Lens<Rec, __VA_ARGS__> prefix##Sel##L{                                           \
      [](const Rec& r) { return r.prefix##Sel; },                                               \
      [](const Rec& r, const std::function<__VA_ARGS__(const __VA_ARGS__&)>& f) {               \
        Rec copy = r;                                                                           \
        copy.prefix##Sel = f(r.prefix##Sel);                                                    \
        return copy;                                                                            \
      }};
#define CORVEL_JQ_QO_FOCUS_(X, Sel, fieldExpr, ...) CORVEL_JQ_FOCUS_(QueuedOpCode, qo, Sel, __VA_ARGS__)
#define CORVEL_JQ_QJ_FOCUS_(X, Sel, fieldExpr, ...) CORVEL_JQ_FOCUS_(QueuedJob, qj, Sel, __VA_ARGS__)
CORVEL_QUEUED_OPCODE_FIELDS(CORVEL_JQ_QO_FOCUS_, _)
CORVEL_QUEUED_JOB_FIELDS(CORVEL_JQ_QJ_FOCUS_, _)
#undef CORVEL_JQ_QJ_FOCUS_
#undef CORVEL_JQ_QO_FOCUS_
#undef CORVEL_JQ_FOCUS_

// The meta-opcode of a ValidOpCode. An InvalidOpCode has none: reading gives nothing and
// modifying hands it back unchanged, raw value included.
struct ValidOpCodeFocus {
  // Ok with the meta-opcode, or Bad with the input itself when it is invalid.
  GenericResult<InputOpCode, MetaOpCode> match(const InputOpCode& i) const;
  InputOpCode build(MetaOpCode m) const;
  std::optional<MetaOpCode> view(const InputOpCode& i) const;
  InputOpCode modify(const InputOpCode& i, const std::function<MetaOpCode(const MetaOpCode&)>& g) const;
  InputOpCode replace(const InputOpCode& i, MetaOpCode m) const;
};
inline const ValidOpCodeFocus validOpCodeL{};

}  // namespace corvel
