// The decimal number syntax and the free-text number parsers built on it.
#include "live/decimal_number.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "metrics/number_parsers.hpp"

namespace qorm {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

struct DecimalCase {
  std::string text;
  std::optional<double> expected;  // nullopt: refused; NaN: not a number
};

// The syntax is an optional sign, digits with an optional point that has at least one digit beside
// it, and an exponent whose digits are required; inf, infinity and nan match in any case.
// Whitespace, grouping commas, hex, underscores, type suffixes and nan with a payload are refused,
// while exponents too large for a double saturate to infinity or zero instead of failing.
TEST(DecimalNumber, AcceptsTheSyntaxAndNothingElse) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const DecimalCase cases[] = {
      {"0", 0.0},
      {"42", 42.0},
      {"+42", 42.0},
      {"-42", -42.0},
      {"5.", 5.0},
      {".5", 0.5},
      {"-.5", -0.5},
      {"3.25", 3.25},
      {"1e3", 1000.0},
      {"1E3", 1000.0},
      {"1e+3", 1000.0},
      {"2.5e-3", 0.0025},
      {".5e1", 5.0},
      {"5.e1", 50.0},
      {"007", 7.0},
      {"inf", inf},
      {"INF", inf},
      {"-Infinity", -inf},
      {"+iNfInItY", inf},
      {"nan", nan},
      {"NaN", nan},
      {"-nan", nan},
      {"1e400", inf},
      {"-1e400", -inf},
      {"1e-400", 0.0},
      {"1e99999999999999999999999", inf},
      {"0e99999", 0.0},
      {"0.000000000000000000000000000000000000001e-300", 0.0},
      {"100000000000000000000000000000000000000000e300", inf},
      {"", std::nullopt},
      {".", std::nullopt},
      {"+", std::nullopt},
      {"-.", std::nullopt},
      {"e5", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1,000", std::nullopt},
      {"0x10", std::nullopt},
      {"1.2.3", std::nullopt},
      {"++1", std::nullopt},
      {"+-1", std::nullopt},
      {"nan(1)", std::nullopt},
      {"infinit", std::nullopt},
      {"infinityy", std::nullopt},
      {"in", std::nullopt},
      {"1d", std::nullopt},
      {"1f", std::nullopt},
      {"\xD9\xA3", std::nullopt},
      {"1_000", std::nullopt},
      {"1e1.5", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("text: \"" + c.text + "\"");
    const std::optional<double> got = parse_decimal(c.text);
    // NaN never compares equal to itself, so NaN cases are checked with isnan instead of
    // EXPECT_EQ.
    if (!c.expected) {
      EXPECT_FALSE(got.has_value());
    } else if (std::isnan(*c.expected)) {
      ASSERT_TRUE(got.has_value());
      EXPECT_TRUE(std::isnan(*got));
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, *c.expected);
    }
  }
}

// Underflow keeps the sign, so -1e-999 gives negative zero, and a leading minus sets the sign bit
// of NaN too. The last three checks need correct rounding, including the smallest subnormal and
// the largest finite double.
TEST(DecimalNumber, KeepsTheSignOfZeroAndRoundsCorrectly) {
  EXPECT_TRUE(std::signbit(*parse_decimal("-0")));
  EXPECT_TRUE(std::signbit(*parse_decimal("-1e-999")));
  EXPECT_TRUE(std::signbit(*parse_decimal("-nan")));
  EXPECT_TRUE(std::signbit(*parse_decimal("-NaN")));
  EXPECT_FALSE(std::signbit(*parse_decimal("+nan")));
  EXPECT_FALSE(std::signbit(*parse_decimal("nan")));
  EXPECT_EQ(*parse_decimal("0.1"), 0.1);
  EXPECT_EQ(*parse_decimal("4.9406564584124654e-324"), std::numeric_limits<double>::denorm_min());
  EXPECT_EQ(*parse_decimal("1.7976931348623157e308"), std::numeric_limits<double>::max());
}

// end is the index just past the number; it stays 0 for cases with no number.
struct LeadingCase {
  std::string text;
  std::optional<double> value;
  size_t end = 0;
};

// The run starts at the first digit, so a sign is never part of it ("-7 units" gives 7 ending at
// 2) and "DDR5-4800" gives 5. A trailing point is kept, an exponent is not ("1e5" stops at 1), and
// a run with a second point is refused without looking for a later number.
TEST(LeadingNumber, TakesTheRunAtTheFirstDigit) {
  const LeadingCase cases[] = {
      {"4800 MT/s", 4800.0, 4},
      {"DDR5-4800", 5.0, 4},
      {"12.", 12.0, 3},
      {"-7 units", 7.0, 2},
      {"speed 3200.5MHz", 3200.5, 12},
      {"1.2.3", std::nullopt},
      {"v1.2.3 but 7 later", std::nullopt},
      {"no digits", std::nullopt},
      {"", std::nullopt},
      {"1e5", 1.0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("text: \"" + c.text + "\"");
    const auto got = parse_leading_number(c.text);
    ASSERT_EQ(got.has_value(), c.value.has_value());
    if (got) {
      EXPECT_EQ(got->value, *c.value);
      EXPECT_EQ(got->end, c.end);
    }
  }
}

struct LayoutCase {
  std::string text;
  std::optional<double> channels;
  std::optional<double> width;
};

// A count may stand alone or follow leading text ("x8"); a width after the separator is kept only
// when it parses as a positive number, while a zero or unparsable count refuses the whole layout.
TEST(ChannelLayout, ReadsCountAndOptionalWidth) {
  const LayoutCase cases[] = {
      {"8 x 64", 8.0, 64.0},
      {"2\xC3\x97"
       "32",
       2.0, 32.0},
      {"4X16", 4.0, 16.0},
      {"4", 4.0, std::nullopt},
      {"x8", 8.0, std::nullopt},
      {"8 x 0", 8.0, std::nullopt},
      {"8 x wide", 8.0, std::nullopt},
      {"8 x 1.2.3", 8.0, std::nullopt},
      {"0 x 64", std::nullopt, std::nullopt},
      {"none", std::nullopt, std::nullopt},
      {"1.2.3 x 64", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("text: \"" + c.text + "\"");
    const auto got = parse_channel_layout(c.text);
    ASSERT_EQ(got.has_value(), c.channels.has_value());
    if (got) {
      EXPECT_EQ(got->channels, *c.channels);
      EXPECT_EQ(got->bus_width_bits, c.width);
    }
  }
}

}  // namespace
}  // namespace qorm
