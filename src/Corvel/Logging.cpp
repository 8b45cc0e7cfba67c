/*
 * Routes log messages to a process-wide list of destinations and builds that list. A message
 * passed to logAt goes to the calling thread's collector if there is one; otherwise it must pass
 * the root level and then each destination's own threshold. setupLogging swaps the start-up
 * destination, bare standard error, for formatted streams and the system log, and resetLogging
 * brings it back. Collected messages reach the destinations only when dumpLogSeq replays them
 * through logAt.
 */
#include "Corvel/Logging.hpp"

#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "Corvel/Logging/WriterLog.hpp"
#include "Corvel/Show.hpp"
#include "Corvel/Utils/IoError.hpp"

namespace corvel {

namespace {

struct Destination {
  Priority threshold;
  std::function<void(Priority, std::string_view)> write;
};

// The root logger. Destinations are shared so that a writer can run outside the registry lock.
struct RootLogger {
  // When empty, no root filter applies and the destinations' thresholds alone decide.
  std::optional<Priority> level;
  std::vector<std::shared_ptr<Destination>> destinations;
};

// Must be held around every use of what root() returns; it is not recursive, so logAt cannot be
// called under it.
std::mutex registryMutex;

// One stream written and flushed line by line under its own lock.
struct Stream {
  std::FILE* file;
  bool owned;
  std::mutex mutex;
  Stream(std::FILE* f, bool o) : file(f), owned(o) {}
  ~Stream() {
    if (owned) std::fclose(file);
  }
  // Text, newline and flush share one lock, so lines of threads using the same Stream do not mix.
  void writeLine(std::string_view text) {
    std::lock_guard<std::mutex> lock(mutex);
    std::fwrite(text.data(), 1, text.size(), file);
    std::fputc('\n', file);
    std::fflush(file);
  }
};

std::shared_ptr<Destination> bareStderr() {
  auto s = std::make_shared<Stream>(stderr, false);
  return std::make_shared<Destination>(
      Destination{Priority::DEBUG, [s](Priority, std::string_view m) { s->writeLine(m); }});
}

RootLogger& root() {
  static RootLogger r{Priority::WARNING, {bareStderr()}};
  return r;
}

// The closure shares ownership of the stream, so an owned file is closed only when the last holder
// of the destination lets go, which may be a logAt call still writing.
std::shared_ptr<Destination> formatted(std::shared_ptr<Stream> s, Priority threshold, std::string program) {
  return std::make_shared<Destination>(Destination{
      threshold, [s, program](Priority p, std::string_view m) { s->writeLine(formatLogLine(program, p, m)); }});
}

int syslogPriority(Priority p) {
  switch (p) {
    case Priority::DEBUG: return LOG_DEBUG;
    case Priority::INFO: return LOG_INFO;
    case Priority::NOTICE: return LOG_NOTICE;
    case Priority::WARNING: return LOG_WARNING;
    case Priority::ERROR: return LOG_ERR;
    case Priority::CRITICAL: return LOG_CRIT;
    case Priority::ALERT: return LOG_ALERT;
    case Priority::EMERGENCY: return LOG_EMERG;
  }
  return LOG_ERR;
}

// The system log keeps its own record layout; openlog keeps a pointer to the identity.
Result<std::shared_ptr<Destination>> openSyslog(const std::string& program) {
  const char* socketPath = syslogSocket.c_str();
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Bad(sys::errnoText(socketPath, "socket", errno));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath);
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // Saved before close, which may overwrite errno.
  int err = errno;
  ::close(fd);
  if (rc != 0) return Bad(sys::errnoText(socketPath, "connect", err));
  static std::string ident;
  ident = program;
  ::openlog(ident.c_str(), LOG_PID, LOG_DAEMON);
  // The threshold stays at INFO even in debug mode, so DEBUG messages never reach the system log.
  return Ok(std::make_shared<Destination>(Destination{Priority::INFO, [](Priority p, std::string_view m) {
    // A string_view need not end in a null byte, which "%s" requires.
    std::string msg(m);
    ::syslog(syslogPriority(p), "%s", msg.c_str());
  }}));
}

std::string pad(long v, int width) {
  std::string s = showInt(static_cast<std::int64_t>(v));
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<std::size_t>(width) - s.size(), '0');
  return s;
}

}  // namespace

std::string priorityName(Priority p) {
  // Indexed by the enum's numeric value, so the order here must follow that of Priority.
  static const char* names[] = {"DEBUG", "INFO", "NOTICE", "WARNING", "ERROR", "CRITICAL", "ALERT", "EMERGENCY"};
  return names[static_cast<int>(p)];
}

void logAt(Priority p, std::string_view msg) {
  // Collection comes before any filtering, so a collector also receives messages below the root
  // level.
  if (detail::collectLog(p, msg)) return;
  // Targets are copied under the lock and written after its release: a slow write does not hold up
  // other threads, and a destination replaced meanwhile stays alive until its write ends.
  std::vector<std::shared_ptr<Destination>> targets;
  {
    std::lock_guard<std::mutex> lock(registryMutex);
    auto& r = root();
    if (r.level && p < *r.level) return;
    for (const auto& d : r.destinations)
      if (p >= d->threshold) targets.push_back(d);
  }
  for (const auto& d : targets) d->write(p, msg);
}

std::string formatLogLine(const std::string& programName, Priority p, std::string_view msg) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  char date[64];
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
  std::string zone;
  if (local.tm_zone && *local.tm_zone) {
    zone = local.tm_zone;
  } else {
    // Without a zone name the numeric offset is used: -12600 seconds gives "-", then 12600 / 3600
    // = 3 and 1800 / 60 = 30, hence "-0330".
    long off = local.tm_gmtoff;
    zone = off < 0 ? "-" : "+";
    if (off < 0) off = -off;
    zone += pad(off / 3600, 2) + pad((off % 3600) / 60, 2);
  }
  std::string line = date;
  // The fraction has twelve digits, nanoseconds padded to nine plus three zeros: 5000000 ns
  // becomes "005000000000".
  line += "," + pad(ts.tv_nsec, 9) + "000 " + zone + ": " + programName;
  line += " pid=" + showInt(static_cast<std::int64_t>(::getpid())) + "/" +
          showInt(static_cast<std::int64_t>(::syscall(SYS_gettid)));
  line += " " + priorityName(p) + " ";
  line += msg;
  return line;
}

// Failures are not rolled back: the level is already changed when opening the file fails, and the
// new streams are already installed when the system log fails.
Result<Unit> setupLogging(const std::optional<std::string>& logFile, const std::string& programName,
                          bool debug, bool toStderr, bool toConsole, SyslogUsage syslogUsage) {
  Priority level = debug ? Priority::DEBUG : Priority::INFO;
  {
    std::lock_guard<std::mutex> lock(registryMutex);
    root().level = level;
  }
  std::vector<std::shared_ptr<Destination>> dests;
  if (toStderr) dests.push_back(formatted(std::make_shared<Stream>(stderr, false), level, programName));
  std::optional<std::string> target;
  if (toConsole)
    target = devConsole;
  else if (logFile)
    target = *logFile;
  // SyslogOnly drops the file or console, yet standard error stays if it was asked for.
  if (target && syslogUsage != SyslogOnly) {
    std::FILE* f = std::fopen(target->c_str(), "ae");
    if (!f) return Bad(sys::errnoText(*target, "openFile", errno));
    dests.push_back(formatted(std::make_shared<Stream>(f, true), level, programName));
  }
  {
    std::lock_guard<std::mutex> lock(registryMutex);
    root().destinations = dests;
  }
  if (syslogUsage != SyslogNo) {
    auto sl = openSyslog(programName);
    if (sl.isBad()) return Bad(sl.error());
    std::lock_guard<std::mutex> lock(registryMutex);
    // Placed first, so the system log gets each message before the streams do.
    root().destinations.insert(root().destinations.begin(), sl.value());
  }
  return Ok();
}

bool isDebugMode() {
  std::lock_guard<std::mutex> lock(registryMutex);
  return root().level && *root().level == Priority::DEBUG;
}

void resetLogging() {
  std::lock_guard<std::mutex> lock(registryMutex);
  root().level = Priority::WARNING;
  root().destinations = {bareStderr()};
}

namespace detail {

namespace {
thread_local LogSeq* currentCollector = nullptr;
}

// Saving the previous collector lets collectors nest: the inner one takes the thread's messages
// until it is destroyed, so they must end in reverse order on the same thread.
LogCollector::LogCollector(LogSeq& into) : previous_(currentCollector) { currentCollector = &into; }

LogCollector::~LogCollector() {
  LogSeq* mine = currentCollector;
  currentCollector = previous_;
  (void)mine;
}

bool collectLog(Priority p, std::string_view msg) {
  if (!currentCollector) return false;
  currentCollector->push_back(LoggedMessage{p, std::string(msg)});
  return true;
}

}  // namespace detail

// Levels are applied now, not when the messages were collected, and an active collector on this
// thread takes them instead. The sequence must not be the one being collected into, as the loop
// would then append to it.
void dumpLogSeq(const LogSeq& seq) {
  for (const auto& e : seq) logAt(e.priority, e.message);
}

}  // namespace corvel
