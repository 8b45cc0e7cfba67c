// The system's one way of emitting log messages: a process-wide root logger with a level and a list
// of destinations. Until a program calls setupLogging, WARNING and above go to standard error as
// bare lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/Show.hpp"

namespace corvel {

// The eight syslog priorities, in increasing severity.
enum class Priority : int { DEBUG, INFO, NOTICE, WARNING, ERROR, CRITICAL, ALERT, EMERGENCY };

// "DEBUG", "INFO", ... as formatted lines show them.
std::string priorityName(Priority p);

void logAt(Priority p, std::string_view msg);
inline void logDebug(std::string_view m) { logAt(Priority::DEBUG, m); }
inline void logInfo(std::string_view m) { logAt(Priority::INFO, m); }
inline void logNotice(std::string_view m) { logAt(Priority::NOTICE, m); }
inline void logWarning(std::string_view m) { logAt(Priority::WARNING, m); }
inline void logError(std::string_view m) { logAt(Priority::ERROR, m); }
inline void logCritical(std::string_view m) { logAt(Priority::CRITICAL, m); }
inline void logAlert(std::string_view m) { logAt(Priority::ALERT, m); }
inline void logEmergency(std::string_view m) { logAt(Priority::EMERGENCY, m); }

// The destinations setupLogging may open besides a log file.
inline const std::string syslogSocket = "/dev/log";
inline const std::string devConsole = "/dev/console";

// Whether a program writes to the system log. Its raw forms ("no", "yes", "only") and the other
// enumeration operations come with Corvel/Types/Logging.hpp.
enum class SyslogUsage : int { SyslogNo, SyslogYes, SyslogOnly };
using enum SyslogUsage;

// Configures the root logger for a program: level, formatted standard-error and file or console
// destinations, and the system log. A destination that cannot be opened is a failure; the steps
// done before it stay.
Result<Unit> setupLogging(const std::optional<std::string>& logFile, const std::string& programName,
                          bool debug, bool toStderr, bool toConsole, SyslogUsage syslogUsage);

// True exactly when the root logger's level is DEBUG.
bool isDebugMode();

// Back to the initial configuration (WARNING and above, bare lines on standard error).
void resetLogging();

// Formats a line as setupLogging's destinations write it, for the given local time.
std::string formatLogLine(const std::string& programName, Priority p, std::string_view msg);

// Runs an action yielding a GenericResult; a failure is logged at the given priority as the
// description, ": " and the failure's text form, and handed back unchanged.
template <class F, class ShowE>
auto withErrorLogAt(Priority p, std::string_view description, F&& action, ShowE&& showError)
    -> decltype(action()) {
  auto r = std::forward<F>(action)();
  if (r.isBad()) logAt(p, std::string(description) + ": " + showError(r.error()));
  return r;
}

// As above, the failure shown in its text form (a text failure in its quoted form).
template <class F>
auto withErrorLogAt(Priority p, std::string_view description, F&& action) -> decltype(action()) {
  return withErrorLogAt(p, description, std::forward<F>(action), [](const auto& e) { return show(e); });
}

}  // namespace corvel
