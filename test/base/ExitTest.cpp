#include <gtest/gtest.h>

#include "Corvel/Utils.hpp"

using namespace corvel;

namespace {
// Runs f, returning what it wrote to standard error and the exit status it requested (-1: none).
template <class F>
std::pair<std::string, int> capture(F f) {
  testing::internal::CaptureStderr();
  int status = -1;
  try {
    f();
  } catch (const ExitRequest& e) {
    status = e.status();
  }
  return {testing::internal::GetCapturedStderr(), status};
}
}  // namespace

TEST(ExitTest, Functions) {
  using Out = std::pair<std::string, int>;
  EXPECT_EQ(capture([] { exitErr(""); }), (Out{"Error: \n", 1}));
  EXPECT_EQ(capture([] { exitErr("two\nlines"); }), (Out{"Error: two\nlines\n", 1}));
  EXPECT_EQ(capture([] { exitIfBad("loading", Result<int>(Bad("no file"))); }),
            (Out{"Error: loading: no file\n", 1}));
  int v = 0;
  EXPECT_EQ(capture([&] { v = exitIfBad("p", Result<int>(Ok(5))); }), (Out{"", -1}));
  EXPECT_EQ(v, 5);
  EXPECT_EQ(capture([&] { v = exitIfEmpty("empty", std::vector<int>{3, 4, 5}); }), (Out{"", -1}));
  EXPECT_EQ(v, 3);
  EXPECT_EQ(capture([] { exitIfEmpty("empty", std::vector<int>{}); }), (Out{"Error: empty\n", 1}));
  EXPECT_EQ(capture([] { exitWhen(false, "m"); }), (Out{"", -1}));
  EXPECT_EQ(capture([] { exitWhen(true, "m"); }), (Out{"Error: m\n", 1}));
  EXPECT_EQ(capture([] { exitUnless(true, "m"); }), (Out{"", -1}));
  EXPECT_EQ(capture([] { exitUnless(false, "m"); }), (Out{"Error: m\n", 1}));
  EXPECT_EQ(capture([] { warn("careful"); }), (Out{"Warning: careful\n", -1}));
}
