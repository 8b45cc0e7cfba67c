/*
 * Checks an arbitrary-precision integer type and its conversion from and to JSON numbers. The
 * first tests cover decimal text, machine integers, ordering and printing; the JSON tests then
 * build on these, comparing results through toString or through values parsed from text.
 * Conversion from JSON rounds to an integer and refuses numbers that would need too many digits.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "Corvel/JSON/BigIntJSON.hpp"
#include "Corvel/JSON/Value.hpp"
#include "Corvel/Utils/BigInt.hpp"

using namespace corvel;

namespace {
// Bad text is recorded as a failure and zero is returned, so the calling test carries on without
// touching an empty optional.
BigInt big(std::string_view text) {
  auto n = BigInt::fromDecimal(text);
  EXPECT_TRUE(n.has_value()) << text;
  return n.value_or(BigInt());
}

// Starting from literal text keeps digits that a double would lose: 2.5000000000000000000001 as a
// double is exactly 2.5 and would round to 2 instead of 3.
JSNumber num(std::string_view literal) {
  auto r = JSNumber::fromLiteral(literal);
  EXPECT_TRUE(r.isOk()) << literal;
  return r.isOk() ? r.value() : JSNumber();
}
}  // namespace

// Leading zeros are accepted but not kept, and zero has no negative form. A plus sign, blanks,
// fractions and exponents are refused.
TEST(BigIntTest, DecimalTextRoundTrip) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"0", "0"},
      {"-0", "0"},
      {"000123", "123"},
      {"-000", "0"},
      {"999999999", "999999999"},
      {"1000000000", "1000000000"},
      {"-1000000000000000000", "-1000000000000000000"},
      {"1234567890123456789012345678901234567890", "1234567890123456789012345678901234567890"},
      {"-100000000000000000000000000000000000001", "-100000000000000000000000000000000000001"},
  };
  for (const auto& c : cases) EXPECT_EQ(big(c.in).toString(), c.out) << c.in;
  for (std::string_view bad : {"", "-", "+1", "1.0", "1e3", " 1", "1 ", "--1", "0x1"})
    EXPECT_FALSE(BigInt::fromDecimal(bad).has_value()) << bad;
}

TEST(BigIntTest, MachineIntegers) {
  const int64_t lo = std::numeric_limits<int64_t>::min(), hi = std::numeric_limits<int64_t>::max();
  // The lowest 64-bit value has no positive counterpart in 64 bits, so taking its magnitude in
  // int64_t would overflow.
  EXPECT_EQ(BigInt(lo).toString(), "-9223372036854775808");
  EXPECT_EQ(BigInt(hi).toString(), "9223372036854775807");
  EXPECT_EQ(BigInt::fromInt128(static_cast<__int128>(1) << 100).toString(), "1267650600228229401496703205376");
  EXPECT_EQ(BigInt::fromInt128(-(static_cast<__int128>(1) << 126)).toString(),
            "-85070591730234615865843651857942052864");
  EXPECT_EQ(BigInt(lo), big("-9223372036854775808"));

  // Values outside the 64-bit range give no result instead of wrapping. The range is lopsided:
  // 9223372036854775808 doesn't fit, but its negative does.
  struct Case {
    std::string text;
    std::optional<int64_t> fits;
  };
  const Case cases[] = {
      {"9223372036854775807", hi},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775808", lo},
      {"-9223372036854775809", std::nullopt},
      {"0", 0},
      {"-1", -1},
      {"1000000000000000000000000000", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(big(c.text).toInt64(), c.fits) << c.text;
}

TEST(BigIntTest, OrderIsNumeric) {
  // Ascending; each neighbour pair must compare less, and equal values equal.
  const char* ascending[] = {"-100000000000000000000",
                             "-99999999999999999999",
                             "-1000000000",
                             "-999999999",
                             "-1",
                             "0",
                             "1",
                             "999999999",
                             "1000000000",
                             "99999999999999999999",
                             "100000000000000000000"};
  const std::size_t n = std::size(ascending);
  // The indices supply the expected result, so each pair is compared in both directions and each
  // value with itself. Ordering by text would fail here, as it puts 1000000000 before 999999999.
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j)
      EXPECT_EQ(big(ascending[i]) <=> big(ascending[j]), i <=> j) << ascending[i] << " vs " << ascending[j];
  EXPECT_EQ(-big("5"), big("-5"));
  EXPECT_EQ(-BigInt(), BigInt());
  // Negating zero must not leave a sign behind, or there would be two zeros.
  EXPECT_FALSE((-BigInt()).isNegative());
}

TEST(BigIntTest, DigitCountAndTextForm) {
  EXPECT_EQ(BigInt().digitCount(), 1u);
  // The sign is not counted, and zero counts as one digit.
  EXPECT_EQ(big("-999999999").digitCount(), 9u);
  EXPECT_EQ(big("1000000000").digitCount(), 10u);
  std::string s;
  // showsPrec appends to the string. A negative number gets parentheses at precedence 11 but not
  // at 6, and a positive one stays bare even at 11.
  showsPrec(11, big("-5"), s);
  s += ' ';
  showsPrec(6, big("-5"), s);
  s += ' ';
  showsPrec(11, big("5"), s);
  EXPECT_EQ(s, "(-5) -5 5");
}

TEST(BigIntJSONTest, RoundsHalfToEvenOnTheExactValue) {
  struct Case {
    std::string literal, value;
  };
  const Case cases[] = {
      {"0.5", "0"},
      {"1.5", "2"},
      {"2.5", "2"},
      {"-2.5", "-2"},
      {"-3.5", "-4"},
      {"2.5000000000000000000001", "3"},
      {"0.05", "0"},
      {"0.4999999999999999999999", "0"},
      {"9.5", "10"},
      {"-99.5", "-100"},
      {"1e3", "1000"},
      {"30e-1", "3"},
      {"-0", "0"},
      {"12345678901234567890123456789012345678901", "12345678901234567890123456789012345678901"},
      {"1e999", "1" + std::string(999, '0')},
  };
  for (const auto& c : cases) {
    auto r = bigIntFromJSNumber(num(c.literal));
    ASSERT_TRUE(r.isOk()) << c.literal << ": " << r.error();
    EXPECT_EQ(r.value().toString(), c.value) << c.literal;
  }
  // Doubles are taken at their exact binary value.
  EXPECT_EQ(bigIntFromJSNumber(JSNumber::fromDouble(1e22)).value().toString(), "10000000000000000000000");
  EXPECT_EQ(bigIntFromJSNumber(JSNumber::fromDouble(-2.5)).value().toString(), "-2");
}

// The cap is 1000 digits for the numerator and for the denominator, counted in lowest terms. So
// 1e-999 passes with the 1000-digit denominator 10^999, while 1e-1000 needs 1001. 5e-1000 reduces
// to 1 over 2 * 10^999, which has 1000 digits and passes.
TEST(BigIntJSONTest, DigitCapRefusesHostileNumbersBeforeExpanding) {
  struct Case {
    std::string literal;
    bool within;
  };
  const std::string digits1000(1000, '7'), digits1001(1001, '7');
  const Case cases[] = {
      {"1e999", true},
      {"1e1000", false},  // 1001 digits written out
      {"1e10000", false},
      {digits1000, true},
      {digits1001, false},
      {"0." + digits1000, false},  // fraction with a 1000-digit denominator, 1001 digits
      {"0." + std::string(999, '7'), true},
      {"1e-999", true},
      {"1e-1000", false},
      {"5e-1000", true},   // 1 % 2000...0, 1000 digits
      {"5e-1001", false},  // 1001 digits
      // 2^20 cancels: 1 % (10^986 * 5^20) has 1000 digits although the exponent passes the cap.
      {"1048576e-1006", true},
      {"1048576e-1007", false},
      {"0.5", true},
  };
  for (const auto& c : cases) EXPECT_EQ(jsNumberWithinDigitCap(num(c.literal)), c.within) << c.literal.substr(0, 20);
  EXPECT_FALSE(bigIntFromJSNumber(num("1e10000")).isOk());
  EXPECT_FALSE(bigIntFromJSNumber(num(std::string(100000, '9'))).isOk());
  EXPECT_FALSE(bigIntOfWholeNumber(num("1e1000")).has_value());
  // No rounding takes place here: 2.5 gives no result, where bigIntFromJSNumber gives 2. What
  // counts is the value and not the spelling, so 3.0 is whole.
  EXPECT_FALSE(bigIntOfWholeNumber(num("2.5")).has_value());
  EXPECT_EQ(bigIntOfWholeNumber(num("25e-1")), std::nullopt);
  EXPECT_EQ(bigIntOfWholeNumber(num("3.0")), big("3"));
}

TEST(BigIntJSONTest, JSONForm) {
  const char* texts[] = {"0", "-7", "9223372036854775808", "-123456789012345678901234567890123456789"};
  for (const char* t : texts) {
    // The value is written as a bare JSON number, even beyond 64 bits. The reader takes numbers
    // only, so the string "5" is refused below.
    JSValue v = showJSON(big(t));
    EXPECT_EQ(encodeJSON(v), t);
    auto back = readJSON<BigInt>(v);
    ASSERT_TRUE(back.isOk());
    EXPECT_EQ(back.value(), big(t));
  }
  EXPECT_EQ(readJSON<BigInt>(JSValue::string("5")).error(), "Unable to read Integer");
  EXPECT_EQ(readJSON<BigInt>(JSValue::number(num("1e5000"))).error(), "Unable to read Integer: Number too large");
}
