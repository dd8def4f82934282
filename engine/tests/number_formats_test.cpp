/*
 * Checks the engine's number formatting against hand-worked examples, then checks FloatToHexStr
 * and FloatToStr3 against an independent reference over many random doubles. The reference never
 * uses floating-point rounding: decompose splits a double into an integer significand and a power
 * of two, roundScaled multiplies and shifts that in 128-bit integers with round-half-even, and the
 * two reference printers format the result with snprintf. randomDoubles supplies the inputs from a
 * fixed seed, so a mismatch shows up again on every run.
 */
#include "engine/number_formats.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace quorin {
namespace {

struct DoubleCase {
  double x;
  const char* text;
};

TEST(FloatToHexStr, WorkedExamples) {
  const DoubleCase cases[] = {
      {0.0, "0000.0000"},
      {-0.0, "0000.0000"},
      {4096, "1000.0000"},
      {61440, "F000.0000"},
      {4095.5, "0FFF.8000"},
      {4096.3, "1000.4CCD"},  // three digits truncated, the fourth rounded
      {61439.7, "EFFF.B333"},
      {6666.666666666667, "1A0A.AAAB"},
      {0.1, "0000.199A"},
      {1.0 / 3.0, "0000.5555"},
      {65535.99999, "FFFF.FFFF"},
      {100000.25, "186A0.4000"},
      {-0.5, "-0000.8000"},
      {-2.75, "-0002.C000"},
      {-131.072, "-0083.126F"},
      {0x1p-17, "0000.0000"},      // half of the last digit: tie to the even 0
      {3 * 0x1p-17, "0000.0002"},  // one and a half: tie to the even 2
      {32768, "8000.0000"},
  };
  for (const auto& c : cases) EXPECT_EQ(FloatToHexStr(c.x), c.text) << c.x;
}

// 1.999996 × 65536 = 131071.737856, which rounds to 131072 = 0x20000, so the whole part goes from
// 1 to 2 and the fraction becomes 0000.
TEST(FloatToHexStr, FourthDigitRoundingToSixteenCarriesIntoTheDigitsBefore) {
  EXPECT_EQ(FloatToHexStr(1.999996), "0002.0000");
  EXPECT_EQ(FloatToHexStr(-1.999996), "-0002.0000");
  EXPECT_EQ(FloatToHexStr(65535.999995), "10000.0000");
}

TEST(FloatToHexStr, OutsideTheWorkingRangeIsWrittenInFull) {
  EXPECT_EQ(FloatToHexStr(0x1p31), "80000000.0000");
  EXPECT_EQ(FloatToHexStr(-0x1p40 - 0.5), "-10000000000.8000");
  EXPECT_EQ(FloatToHexStr(0x1p64), "10000000000000000.0000");
  EXPECT_EQ(FloatToHexStr(0x1.8p70), "600000000000000000.0000");
  EXPECT_EQ(FloatToHexStr(std::numeric_limits<double>::quiet_NaN()), "NAN");
  EXPECT_EQ(FloatToHexStr(std::numeric_limits<double>::infinity()), "INF");
  EXPECT_EQ(FloatToHexStr(-std::numeric_limits<double>::infinity()), "-INF");
  // DBL_MAX is below 2^1024, so its whole part takes 1024 / 4 = 256 hex digits, plus the point and
  // four fraction digits.
  EXPECT_EQ(FloatToHexStr(std::numeric_limits<double>::max()).size(), 256u + 5u);
}

// 0.0625 × 1000 = 62.5 and 0.1875 × 1000 = 187.5 are exact ties, and they go to the even 62 and
// 188. Magnitudes below one get no leading zero.
TEST(FloatToStr3, WorkedExamples) {
  const DoubleCase cases[] = {
      {0.5, ".500"},      {-0.0004, "-.000"},      {12.3456, "12.346"},
      {1, "1.000"},       {-1.5, "-1.500"},        {9.9996, "10.000"},
      {4.99876, "4.999"}, {1234.5675, "1234.568"}, {0.0625, ".062"},
      {0.1875, ".188"},   {0.0025, ".003"},        {-0.0005, "-.001"},
      {0.0, ".000"},      {-0.0, ".000"},          {4.016, "4.016"},
      {-0.002, "-.002"},  {0.005, ".005"},         {2147483.647, "2147483.647"},
  };
  for (const auto& c : cases) EXPECT_EQ(FloatToStr3(c.x), c.text) << c.x;
}

// 2147483.647 is INT32_MAX thousandths. The values here lie beyond it and are still written out in
// full.
TEST(FloatToStr3, OutsideTheWorkingRangeIsWrittenInFull) {
  EXPECT_EQ(FloatToStr3(2147484.0), "2147484.000");
  EXPECT_EQ(FloatToStr3(-1e15), "-1000000000000000.000");
  EXPECT_EQ(FloatToStr3(1e300).substr(0, 5), "10000");
  EXPECT_EQ(FloatToStr3(std::numeric_limits<double>::quiet_NaN()), "NAN");
  EXPECT_EQ(FloatToStr3(-std::numeric_limits<double>::infinity()), "-INF");
}

// Negative counts keep only whole seconds, with no fraction sign: -5 gives "-1 sec". INT32_MIN / 4
// = -536870912, and INT32_MAX = 4 × 536870911 + 3.
TEST(QuartersToStr, WorkedExamples) {
  const struct {
    std::int32_t q;
    const char* text;
  } cases[] = {
      {0, "0 sec"},
      {1, "\xBC sec"},
      {2, "\xBD sec"},
      {3, "\xBE sec"},
      {4, "1 sec"},
      {5, "1\xBC sec"},
      {6, "1\xBD sec"},
      {7, "1\xBE sec"},
      {10, "2\xBD sec"},
      {64, "16 sec"},
      {-1, "0 sec"},
      {-2, "0 sec"},
      {-3, "0 sec"},
      {-4, "-1 sec"},
      {-5, "-1 sec"},
      {-7, "-1 sec"},
      {-8, "-2 sec"},
      {INT32_MIN, "-536870912 sec"},
      {INT32_MAX, "536870911\xBE sec"},
  };
  for (const auto& c : cases) EXPECT_EQ(QuartersToStr(c.q), c.text) << c.q;
}

TEST(QuartersToStr, FractionSignsAreSingleBytes) {
  // Comparing against a six-character string checks that the fraction sign takes one byte, not a
  // multibyte sequence.
  EXPECT_EQ(QuartersToStr(6).size(), std::string("1? sec").size());
  EXPECT_EQ(static_cast<unsigned char>(QuartersToStr(1)[0]), 0xBC);
}

TEST(LogResultLine, StatusesReadAsUnsigned) {
  EXPECT_EQ(LogResultLine("DACMultiDirect", 0), "DACMultiDirect: OK");
  EXPECT_EQ(LogResultLine("DACSetChannelCal(2)", 5), "DACSetChannelCal(2): Error 5");
  // The status prints as unsigned, so all bits set gives 4294967295 and not -1.
  EXPECT_EQ(LogResultLine("ADC_GetScanV", 0xFFFFFFFFu), "ADC_GetScanV: Error 4294967295");
}

TEST(HexStr, UpperCaseWithoutLeadingZeros) {
  EXPECT_EQ(HexStr(0), "0");
  EXPECT_EQ(HexStr(10), "A");
  EXPECT_EQ(HexStr(0xAAAA), "AAAA");
}

TEST(HexDigitValue, DigitsAndTheCaseEachReaderTakes) {
  const struct {
    char c;
    std::optional<unsigned> upper;   // HexDigits::UpperCase
    std::optional<unsigned> either;  // HexDigits::EitherCase
  } cases[] = {
      {'0', 0, 0},
      {'9', 9, 9},
      {'A', 10, 10},
      {'F', 15, 15},
      {'a', {}, 10},
      {'f', {}, 15},
      // The neighbours of each range, and what a lax reader might take.
      {'/', {}, {}},
      {':', {}, {}},
      {'@', {}, {}},
      {'G', {}, {}},
      {'`', {}, {}},
      {'g', {}, {}},
      {'x', {}, {}},
      {' ', {}, {}},
      {'\0', {}, {}},
      {'\xC1', {}, {}},
  };
  for (const auto& c : cases) {
    // An empty optional means "not a digit". UpperCase accepts only 0-9 and A-F, while EitherCase
    // also takes a-f.
    EXPECT_EQ(HexDigitValue(c.c, HexDigits::UpperCase), c.upper) << static_cast<int>(c.c);
    EXPECT_EQ(HexDigitValue(c.c, HexDigits::EitherCase), c.either) << static_cast<int>(c.c);
  }
}

// ---- Independent check: exact integer arithmetic on the double's bits. ----

// Wide enough for a 53-bit significand times 1000 shifted into place.
__extension__ typedef unsigned __int128 Wide;

// |x| = significand * 2^exponent with a 53-bit integer significand.
struct Decomposed {
  std::uint64_t significand;
  int exponent;
};

// The mask after the 52-bit shift drops the sign bit, so only |x| is described. For 1.0, biased is
// 1023, so the significand is 2^52 and the exponent is -52.
Decomposed decompose(double x) {
  const auto bits = std::bit_cast<std::uint64_t>(x);
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  std::uint64_t significand = bits & ((std::uint64_t{1} << 52) - 1);
  // Subnormals have no implicit bit, and their scale is fixed at 2^-1074.
  if (biased == 0) return {significand, -1074};
  return {significand | (std::uint64_t{1} << 52), biased - 1075};
}

// round-half-even(|x| * factor * 2^scale) for a small integer factor.
Wide roundScaled(double x, unsigned factor, int scale) {
  const Decomposed d = decompose(x);
  const Wide n = static_cast<Wide>(d.significand) * factor;
  // Worked case: 3 × 2^-17 has significand 3 × 2^51 and exponent -68. With scale 16 this gives
  // shift -52, q = 1 and rest = 2^51 = half. Since q is odd, the result is 2.
  const int shift = d.exponent + scale;
  if (shift >= 0) return n << shift;
  const int right = -shift;
  // n has at most 63 bits (a 53-bit significand times a factor below 2^10), so a right shift of
  // 120 or more leaves it below one half. The cutoff also keeps both shifts inside 128 bits.
  if (right >= 120) return 0;  // far below one half
  const Wide q = n >> right;
  const Wide rest = n - (q << right);
  const Wide half = static_cast<Wide>(1) << (right - 1);
  // A remainder of exactly half rounds up only when q is odd, which gives ties to even.
  if (rest > half || (rest == half && (q & 1) != 0)) return q + 1;
  return q;
}

std::string referenceHexStr(double x) {
  // Truncating three digits and rounding the fourth, ties to even, is the
  // same as rounding |x| * 2^16 to an integer, because the truncated part is a
  // multiple of 16 and so even.
  const auto n = static_cast<std::uint64_t>(roundScaled(x, 1, 16));
  char buffer[40];
  // The sign comes from x < 0, so -0.0 prints with no sign, as the worked examples expect. The low
  // 16 bits make the four fraction digits.
  std::snprintf(buffer, sizeof buffer, "%s%04llX.%04llX", x < 0 ? "-" : "",
                static_cast<unsigned long long>(n >> 16),
                static_cast<unsigned long long>(n & 0xFFFF));
  return buffer;
}

std::string referenceStr3(double x) {
  // Example: 0.0625 gives u = 62, which is below 1000, so the else branch prints ".062" with no
  // integer digit.
  const auto u = static_cast<std::uint64_t>(roundScaled(x, 1000, 0));
  char buffer[40];
  if (u >= 1000) {
    std::snprintf(buffer, sizeof buffer, "%s%llu.%03llu", x < 0 ? "-" : "",
                  static_cast<unsigned long long>(u / 1000),
                  static_cast<unsigned long long>(u % 1000));
  } else {
    std::snprintf(buffer, sizeof buffer, "%s.%03llu", x < 0 ? "-" : "",
                  static_cast<unsigned long long>(u));
  }
  return buffer;
}

// Random doubles spread over every binary exponent below `limit`, plus values
// that sit exactly on or next to the rounding ties of the formats.
std::vector<double> randomDoubles(double limit, double tieStep, int count) {
  // A fixed seed gives every run the same values.
  std::mt19937_64 random(20261215);
  std::vector<double> values;
  // The top exponent is floor(log2(limit)) - 1, so a significand in [1, 2) stays below the limit.
  // For 0x1p31 - 1 the largest exponent is 29.
  std::uniform_int_distribution<int> exponent(-40, static_cast<int>(std::log2(limit)) - 1);
  std::uniform_real_distribution<double> unit(1.0, 2.0);
  std::uniform_int_distribution<std::int64_t> ties(-static_cast<std::int64_t>(limit / tieStep) + 1,
                                                   static_cast<std::int64_t>(limit / tieStep) - 1);
  for (int i = 0; i < count; ++i) {
    const double sign = (random() & 1) != 0 ? -1.0 : 1.0;
    values.push_back(sign * std::ldexp(unit(random), exponent(random)));
    // Odd multiples of half a step lie midway between two output steps. With a step of 2^-16 that
    // midpoint is an exact binary tie.
    const double tie = (static_cast<double>(ties(random)) + 0.5) * tieStep;
    values.push_back(tie);
    values.push_back(std::nextafter(tie, 0.0));
    // tie × 2 has the same sign as tie and lies further from zero, so these two are the neighbours
    // one ulp inward and one ulp outward.
    values.push_back(std::nextafter(tie, tie * 2));
  }
  return values;
}

TEST(FloatToHexStr, AgreesWithExactIntegerArithmeticOverRandomDoubles) {
  int mismatches = 0;
  for (double x : randomDoubles(0x1p31 - 1, 0x1p-16, 100000)) {
    if (std::fabs(x) >= 0x1p31 - 1) continue;
    // Every mismatch is counted, but only the first nine are reported in detail.
    if (FloatToHexStr(x) != referenceHexStr(x) && ++mismatches < 10) {
      ADD_FAILURE() << x << ": " << FloatToHexStr(x) << " vs " << referenceHexStr(x);
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(FloatToStr3, AgreesWithExactIntegerArithmeticOverRandomDoubles) {
  int mismatches = 0;
  for (double x : randomDoubles(2147483.0, 0.001, 100000)) {
    if (std::fabs(x) >= 2147483.0) continue;
    if (FloatToStr3(x) != referenceStr3(x) && ++mismatches < 10) {
      ADD_FAILURE() << x << ": " << FloatToStr3(x) << " vs " << referenceStr3(x);
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace quorin
