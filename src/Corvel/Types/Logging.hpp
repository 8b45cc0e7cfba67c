// The enumeration operations of the logging module's SyslogUsage: raw forms "no", "yes", "only".
#pragma once

#include "Corvel/Logging.hpp"
#include "Corvel/THH/Enum.hpp"

namespace corvel {

#define CORVEL_SYSLOG_USAGE_CASES(X) X(SyslogNo, "no") X(SyslogYes, "yes") X(SyslogOnly, "only")
CORVEL_DECLARE_ENUM_TEXT_TABLE(SyslogUsage, syslogUsage, CORVEL_SYSLOG_USAGE_CASES)

}  // namespace corvel
