// The declarations of part 1 of the opcode kinds. Each part of the catalogue is a translation unit
// of its own, so that the field declarations, heavy in templates, build in parallel.
#include "Corvel/OpCodes.hpp"

namespace corvel {

#define CORVEL_OPCODE_DEFINE_(Name, result, doc, descr) CORVEL_DEFINE_OPCODE_RECORD(Name, CORVEL_OP_FIELDS_##Name)
CORVEL_OPCODE_KINDS_1(CORVEL_OPCODE_DEFINE_)
#undef CORVEL_OPCODE_DEFINE_

}  // namespace corvel
