/*
 * Expands the field lists of two CPU records into their definitions and registers both record
 * types in the Cpu declarations block.
 */
#include "Corvel/Cpu/Types.hpp"

#include "Corvel/THH/Registry.hpp"

namespace corvel {

CORVEL_DEFINE_RECORD(CPUstat, cs, CORVEL_CPU_STAT_FIELDS)
CORVEL_DEFINE_RECORD(CPUavgload, cav, CORVEL_CPU_AVG_LOAD_FIELDS)

}  // namespace corvel

CORVEL_DECLARATIONS(Cpu) {
  r.record<corvel::CPUstat>();
  r.record<corvel::CPUavgload>();
}
