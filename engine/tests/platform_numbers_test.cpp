/*
 * Checks the conversions between numbers and text with a chosen decimal separator. TextToFloat
 * must accept plain decimal and exponent forms and throw ConvertError for anything else.
 * FloatToText must round to fifteen significant digits, drop trailing zeros, and switch to
 * exponent form for very small or large values.
 */
#include "engine/platform_numbers.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/errors.h"

namespace quorin {
namespace {

TEST(TextToFloat, ReadsDecimalNumbersWithTheGivenSeparator) {
  struct Case {
    const char* text;
    char separator;
    double value;
  };
  // Spaces around the number, a leading plus, a bare separator at either end and leading zeros are
  // all accepted. An underflow such as 1e-400 reads as 0 rather than failing.
  const Case cases[] = {
      {".000", '.', 0.0},      {"0.01", '.', 0.01},
      {"  -1.5  ", '.', -1.5}, {"+2", '.', 2.0},
      {"5.", '.', 5.0},        {".5", '.', 0.5},
      {"1,25", ',', 1.25},     {",000", ',', 0.0},
      {"1E3", '.', 1000.0},    {"2.5e-2", '.', 0.025},
      {"-1e+2", '.', -100.0},  {"007", '.', 7.0},
      {"1e-400", '.', 0.0},    {"1.7976931348623157e308", '.', 1.7976931348623157e308},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TextToFloat(c.text, c.separator), c.value) << c.text;
  }
  // Checked apart because EXPECT_EQ treats -0.0 and 0.0 as equal; only signbit shows the sign was
  // kept.
  EXPECT_TRUE(std::signbit(TextToFloat("-0", '.')));
}

TEST(TextToFloat, RefusesAnythingElseWithTheConversionMessage) {
  struct Case {
    const char* text;
    char separator;
  };
  // A tab is refused although spaces are trimmed, and so is the other separator. 1e400 and
  // 1.7976931348623159e308 lie beyond the largest double, so an overflow fails rather than giving
  // infinity.
  const Case cases[] = {
      {"", '.'},      {"   ", '.'},    {"abc", '.'},
      {"1.5", ','},   {"1,5", '.'},    {"1.2.3", '.'},
      {"1e", '.'},    {"1e+", '.'},    {"e5", '.'},
      {".", '.'},     {"-", '.'},      {"1 000", '.'},
      {"inf", '.'},   {"nan", '.'},    {"0x10", '.'},
      {"1.5V", '.'},  {"\t1", '.'},    {"--1", '.'},
      {"1e400", '.'}, {"-1e400", '.'}, {"1.7976931348623159e308", '.'},
  };
  for (const auto& c : cases) {
    try {
      TextToFloat(c.text, c.separator);
      ADD_FAILURE() << "converted: '" << c.text << "'";
    } catch (const ConvertError& error) {
      // Every refusal carries the same message, quoting the text exactly as it was given.
      EXPECT_EQ(error.what(), "'" + std::string(c.text) + "' is not a valid floating point value");
    }
  }
}

TEST(FloatToText, WritesFifteenSignificantDigitsWithoutTrailingZeros) {
  struct Case {
    long double value;
    char separator;
    const char* text;
  };
  // The extended-precision error is hidden by the rounding. The double nearest 0.1 is slightly
  // above 0.1, so (0.1 − 0.5) × 10 is about −3.99999999999999994, which rounds at fifteen digits
  // to −4.00000000000000 and is trimmed to "-4".
  const Case cases[] = {
      // The DAC button voltages, worked out in extended precision as the run does.
      {(0.1L - 0.0L) * 5, '.', "0.5"},
      {(static_cast<long double>(0.1) - 0.5L) * 10, '.', "-4"},
      {(static_cast<long double>(0.9) - 0.5L) * 20, '.', "8"},
      {(static_cast<long double>(0.9) - 0.0L) * 5, '.', "4.5"},
      {0.0L, '.', "0"},
      {2.5L, ',', "2,5"},
      {1234.5L, '.', "1234.5"},
      {0.00001L, '.', "0.00001"},
      {0.00000015L, '.', "1.5E-7"},
      {1e20L, '.', "1E20"},
      {123456789012345.0L, '.', "123456789012345"},
      {1.0L / 3, '.', "0.333333333333333"},
  };
  // The exponent form writes a capital E with no plus sign or padding, as "1E20" and "1.5E-7"
  // show.
  for (const auto& c : cases) {
    EXPECT_EQ(FloatToText(c.value, c.separator), c.text);
  }
}

}  // namespace
}  // namespace quorin
