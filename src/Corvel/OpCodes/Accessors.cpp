// The field accessors: each looks its field up in the declaration of the opcode's kind, so that one
// small function serves every kind instead of a visit per accessor.
#include <string>
#include <typeinfo>

#include "Corvel/OpCodes.hpp"

namespace corvel {

namespace {

const void* caseRecord(const OpCode& op) {
  return std::visit([](const auto& k) -> const void* { return &k; }, static_cast<const OpCodeVariant&>(op));
}

template <class M>
const M& opField(const OpCode& op, const char* accessor) {
  const SumCase& c = sumDecl<OpCode>().caseOf(&op);
  for (const FieldSlot& s : c.rec->fields()) {
    if (s.accessor != accessor) continue;
    if (*s.memberType != typeid(M)) throw ProgrammingError(std::string("Accessor of another type: ") + accessor);
    return *static_cast<const M*>(s.member(caseRecord(op)));
  }
  throw ProgrammingError(std::string("No match in record selector ") + accessor);
}

}  // namespace

#define CORVEL_OPCODE_ACCESSOR_DEF_(name, ...) \
  const __VA_ARGS__& name(const OpCode& op) { return opField<__VA_ARGS__>(op, #name); }
CORVEL_OPCODE_ACCESSORS(CORVEL_OPCODE_ACCESSOR_DEF_)
#undef CORVEL_OPCODE_ACCESSOR_DEF_

}  // namespace corvel
