/*
 * Checks where log messages go, how a line looks and how messages are collected instead of
 * written. setupLogging changes state shared by the whole process, so the tests that call it hold
 * a ResetLogging for their duration. The collecting tests need no setup: runWriterLog returns the
 * function's result together with the messages logged inside it.
 */
#include "Corvel/Logging.hpp"
#include "Corvel/Types/Logging.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "Corvel/Logging/WriterLog.hpp"
#include "Corvel/Show.hpp"
#include "TempDir.hpp"

using namespace corvel;
using corvel::testing::TempDir;

namespace {
std::vector<std::string> linesOf(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}
// Resets on scope exit, so a failed ASSERT, which returns from the test early, does not leak its
// logging setup into the next test.
struct ResetLogging {
  ~ResetLogging() { resetLogging(); }
};
}  // namespace

TEST(LoggingTest, FileDestinationFormatAndLevel) {
  ResetLogging reset;
  TempDir dir;
  std::string file = dir.path() + "/prog.log";
  { std::ofstream(file) << "existing\n"; }
  EXPECT_FALSE(isDebugMode());
  ASSERT_TRUE(setupLogging(file, "prog", false, false, false, SyslogNo).isOk());
  EXPECT_FALSE(isDebugMode());
  logDebug("hidden");
  logInfo("shown");
  logError("bad thing");
  auto lines = linesOf(file);
  // The line already in the file plus INFO and ERROR: setup appends instead of truncating, and the
  // debug message is dropped.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "existing");
  // The fraction after the comma has twelve digits; the zone may be letters or a numeric offset,
  // depending on where the test runs.
  std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{12} (UTC|[A-Z]+|[+-]\d{4}): prog pid=\d+/\d+ INFO shown)");
  EXPECT_TRUE(std::regex_match(lines[1], line)) << lines[1];
  EXPECT_NE(lines[2].find(" ERROR bad thing"), std::string::npos);

  ASSERT_TRUE(setupLogging(file, "prog", true, false, false, SyslogNo).isOk());
  EXPECT_TRUE(isDebugMode());
  logDebug("now shown");
  // Three earlier lines plus one: the second setup appends again, and the debug message arrives
  // exactly once.
  EXPECT_EQ(linesOf(file).size(), 4u);
}

TEST(LoggingTest, ConsoleWinsOverTheLogFileAndSyslogOnlyOpensNeither) {
  ResetLogging reset;
  TempDir dir;
  std::string file = dir.path() + "/never.log";
  // The console is chosen over the file: the file is never created, and a console that cannot
  // be opened is the failure.
  auto console = setupLogging(file, "prog", false, false, true, SyslogNo);
  EXPECT_TRUE(dir.entries().empty());
  // Whether the console can be opened depends on the environment, so the error text is checked
  // only on failure.
  if (console.isBad()) {
    EXPECT_EQ(console.error().rfind(devConsole + ": openFile: ", 0), 0u) << console.error();
  }
  resetLogging();
  // SyslogOnly opens neither the console nor the file (the system log itself may be unreachable here).
  (void)setupLogging(file, "prog", false, false, true, SyslogOnly);
  (void)setupLogging(file, "prog", false, false, false, SyslogOnly);
  EXPECT_TRUE(dir.entries().empty());
  auto missingDir = setupLogging(dir.path() + "/no/such.log", "prog", true, false, false, SyslogNo);
  // Missing parent directories are reported, not created.
  ASSERT_TRUE(missingDir.isBad());
  EXPECT_NE(missingDir.error().find("does not exist"), std::string::npos);
  EXPECT_TRUE(isDebugMode());  // the level is changed before the file is opened
}

TEST(LoggingTest, SyslogUsageRawForms) {
  for (auto u : {SyslogNo, SyslogYes, SyslogOnly}) EXPECT_EQ(syslogUsageFromRaw(syslogUsageToRaw(u)).value(), u);
  // Matching is exact: neither letter case nor a leading space is forgiven.
  EXPECT_EQ(syslogUsageFromRaw("Yes").error(), "Invalid string value for type SyslogUsage: \"Yes\"");
  EXPECT_EQ(syslogUsageFromRaw(" no").error(), "Invalid string value for type SyslogUsage: \" no\"");
  EXPECT_EQ(show(SyslogYes), "SyslogYes");
  // SyslogOnly is the last value, so asking for its successor throws.
  EXPECT_THROW(enumSucc(SyslogOnly), ProgrammingError);
}

TEST(LoggingTest, WithErrorLogAtLogsOnceAndKeepsTheError) {
  auto quoted = [](const std::string& e) { return show(e); };
  auto [ok, okLog] = runWriterLog([&] { return withErrorLogAt(Priority::ERROR, "step", [] { return Result<int>(Ok(1)); }, quoted); });
  EXPECT_EQ(ok.value(), 1);
  EXPECT_TRUE(okLog.empty());
  auto [bad, badLog] = runWriterLog([&] { return withErrorLogAt(Priority::ERROR, "step", [] { return Result<int>(Bad("boom")); }, quoted); });
  EXPECT_EQ(bad.error(), "boom");
  // The message is the label, a colon and the formatted error; show adds the quotes, while the
  // returned error stays the bare boom.
  EXPECT_EQ(badLog, (LogSeq{{Priority::ERROR, "step: \"boom\""}}));
  // Without a formatter the error is quoted in the same way.
  auto [dflt, dfltLog] = runWriterLog([] { return withErrorLogAt(Priority::WARNING, "d", [] { return Result<int>(Bad("x")); }); });
  EXPECT_EQ(dfltLog, (LogSeq{{Priority::WARNING, "d: \"x\""}}));
}

TEST(LoggingTest, CollectedMessagesReplayInOrder) {
  auto [v, seq] = runWriterLog([] {
    logWarning("a");
    logDebug("b");
    logWarning("a");
    return 5;
  });
  EXPECT_EQ(v, 5);
  EXPECT_EQ(seq, (LogSeq{{Priority::WARNING, "a"}, {Priority::DEBUG, "b"}, {Priority::WARNING, "a"}}));
  // Replaying inside an outer collecting run appends to it.
  auto [outer, outerSeq] = runWriterLog([] {
    logInfo("first");
    // Hands the inner messages to the enclosing run and returns the inner value.
    return execWriterLog([] {
      logInfo("inner");
      return 3;
    });
  });
  EXPECT_EQ(outer, 3);
  EXPECT_EQ(outerSeq, (LogSeq{{Priority::INFO, "first"}, {Priority::INFO, "inner"}}));
  // A failed run replays nothing.
  auto [r, rSeq] = runWriterLog([] {
    // This variant looks at the Result: a Bad discards the messages collected on the way.
    return execWriterLogT([] {
      logInfo("lost");
      return Result<int>(Bad("failed"));
    });
  });
  EXPECT_TRUE(r.isBad());
  EXPECT_TRUE(rSeq.empty());
}

TEST(LoggingTest, UnreachableSystemLogKeepsTheStreamDestinations) {
  // The failure below needs an absent /dev/log; with a log socket present, setup could succeed.
  if (std::filesystem::exists("/dev/log")) GTEST_SKIP() << "a system log is running here";
  ResetLogging reset;
  TempDir dir;
  std::string file = dir.path() + "/prog.log";
  auto r = setupLogging(file, "prog", false, false, false, SyslogYes);
  // Setup reports the missing system log yet leaves the file destination in place, so a caller
  // that carries on after the error still gets its messages written.
  ASSERT_TRUE(r.isBad());
  EXPECT_NE(r.error().find("/dev/log"), std::string::npos);
  logWarning("still written");
  auto lines = linesOf(file);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" WARNING still written"), std::string::npos);
}
