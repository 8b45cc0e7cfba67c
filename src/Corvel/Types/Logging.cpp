/*
 * Registers SyslogUsage with the declaration registry as an enumeration.
 */
#include "Corvel/Types/Logging.hpp"

#include "Corvel/THH/Registry.hpp"

CORVEL_DECLARATIONS(TypesLogging) { r.enumeration<corvel::SyslogUsage>(); }
