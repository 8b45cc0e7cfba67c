// A size text that cannot be read is echoed in the failure with its control characters escaped.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "Corvel/Utils.hpp"

namespace corvel {
namespace {

TEST(SizeMessages, UnreadableTextIsEchoedEscaped) {
  const std::pair<std::string, std::string> cases[] = {
      {"x\n", R"(Can't parse string 'x\u000a')"},
      {"\x1b[2J5G", R"(Can't parse string '\u001b[2J5G')"},
      {std::string("\0" "7", 2), R"(Can't parse string '\u00007')"},
      {"\x7f" "10", R"(Can't parse string '\u007f10')"},
      {"\x1f", R"(Can't parse string '\u001f')"},
      {"99999999999999999999\r", R"(Can't parse string '99999999999999999999\u000d')"},
      // Printable text, quotes and non-ASCII letters stay as they are.
      {"caf\xc3\xa9 'x' \"y\"", "Can't parse string 'caf\xc3\xa9 'x' \"y\"'"},
      {"five", "Can't parse string 'five'"},
  };
  for (const auto& [text, message] : cases) {
    EXPECT_EQ(parseUnit(text).error(), message) << text;
    EXPECT_EQ(parseUnitAssumeBinary(text).error(), message) << text;
  }
}

}  // namespace
}  // namespace corvel
