#include "Corvel/Utils/IoError.hpp"

#include <cerrno>
#include <fstream>

#include <gtest/gtest.h>

#include "Corvel/Utils.hpp"

using namespace corvel;

TEST(IoErrorTest, TextForms) {
  EXPECT_EQ(ioErrorFromErrno(ENOENT, "openFile", "/no/such").text(),
            "/no/such: openFile: does not exist (No such file or directory)");
  EXPECT_EQ(ioErrorFromErrno(EACCES, "", "f").text(), "f: permission denied (Permission denied)");
  EXPECT_EQ(IOError(IOErrorType::EndOfFile, "hGetLine", "", std::nullopt, "<stdin>").text(),
            "{handle: <stdin>}: hGetLine: end of file");
  EXPECT_EQ(userError("boom").text(), "user error (boom)");
  EXPECT_EQ(strMsg<IOError>("x").type(), IOErrorType::UserError);
  EXPECT_EQ(ioErrorFromErrno(EEXIST, "mkdir", "d").type(), IOErrorType::AlreadyExists);
  EXPECT_EQ(ioErrorFromErrno(ETIMEDOUT, "connect").text(), "connect: timeout (Connection timed out)");
}

// Texts built from a bare error number use the same table and renderer as the raised errors.
TEST(IoErrorTest, ErrorNumberTextsShareTheTable) {
  struct Case {
    int err;
    const char* kind;
  } cases[] = {
      {ECONNREFUSED, "does not exist"}, {ENODEV, "unsupported operation"}, {EFBIG, "resource exhausted"},
      {EFAULT, "failed"},                {ENOTTY, "illegal operation"},   {ESPIPE, "unsupported operation"},
      {EHOSTUNREACH, "does not exist"}, {ENOENT, "does not exist"},      {EPIPE, "resource vanished"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sys::errnoKind(c.err), c.kind) << c.err;
    EXPECT_EQ(sys::errnoText("p", "op", c.err), ioErrorFromErrno(c.err, "op", "p").text());
  }
  EXPECT_EQ(sys::errnoText("", "", ENOENT), "does not exist (No such file or directory)");
  EXPECT_EQ(sys::userErrorText("boom"), userError("boom").text());
}

TEST(IoErrorTest, LiftIO) {
  // throwErrno reports the error number of the call that just failed.
  auto missing = liftIO([]() -> int {
    errno = ENOENT;
    throwErrno("openFile", "/no/such/file");
  });
  ASSERT_TRUE(missing.isBad());
  EXPECT_EQ(missing.error(), "/no/such/file: openFile: does not exist (No such file or directory)");
  EXPECT_EQ(liftIO([] { return 3; }), Result<int>(Ok(3)));
  EXPECT_EQ(liftIO([]() -> Result<int> { return Bad("inner"); }).error(), "inner");
  auto sys = liftIO([] { throw std::system_error(ENOENT, std::generic_category(), "stat"); });
  EXPECT_EQ(sys.error(), "stat: does not exist (No such file or directory)");
  // Exit requests and other exceptions pass through.
  EXPECT_THROW(liftIO([] { exitWith(1); }), ExitRequest);
  EXPECT_THROW(liftIO([] { throw std::runtime_error("x"); }), std::runtime_error);
  // Without the lift the error escapes.
  EXPECT_THROW(throwErrno("openFile", "f"), IOError);
}

TEST(IoErrorTest, DefaultOnIOError) {
  EXPECT_EQ(withDefaultOnIOError(7, []() -> int {
              errno = EIO;
              throwErrno("read", "f");
            }),
            7);
  EXPECT_EQ(withDefaultOnIOError(7, [] { return 1; }), 1);
  EXPECT_THROW(withDefaultOnIOError(7, []() -> int { exitErr("stop"); }), ExitRequest);
}

TEST(IoErrorTest, TryAndLogIOError) {
  auto toResult = [](int v) -> Result<int> { return Ok(v * 2); };
  EXPECT_EQ(tryAndLogIOError([] { return 4; }, "reading", toResult), Result<int>(Ok(8)));
  EXPECT_EQ(tryAndLogIOError([] { return 4; }, "reading", [](int) -> Result<int> { return Bad("conv"); }).error(),
            "conv");
  testing::internal::CaptureStderr();
  auto r = tryAndLogIOError(
      []() -> int {
        errno = ENOENT;
        throwErrno("openFile", "/missing");
      },
      "reading", toResult);
  std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.error(), "reading: /missing: openFile: does not exist (No such file or directory)");
  EXPECT_NE(logged.find(r.error()), std::string::npos);
  EXPECT_THROW(tryAndLogIOError([]() -> int { exitErr("x"); }, "d", toResult), ExitRequest);
}

TEST(IoErrorTest, LogWarningIfBad) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(logWarningIfBad("d", 0, Result<int>(Ok(3))), 3);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  testing::internal::CaptureStderr();
  EXPECT_EQ(logWarningIfBad("desc", 9, Result<int>(Bad("oops"))), 9);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("desc: oops"), std::string::npos);
}
