// Tables made from a measured curve: the inverse of the curve, segment by
// segment, the end segments carried on beyond it, rounded and clamped as
// CalEntry; and on two points exactly CalEntry's line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "engine/cal_file.h"
#include "engine/cal_table.h"
#include "engine/errors.h"
#include "engine/testing/scratch_dir.h"
#include "engine/tests/same_text.h"

namespace quorin {
namespace {

using Curve = std::vector<CurvePoint>;

// On the two codes of the design's run the curve is CalEntry's line, entry
// for entry, both one by one and filled: rising lines that real readings
// give, exact ties and lines that run into the clamps.
TEST(CurveTable, TwoPointsGiveCalEntryExactly) {
  std::vector<std::pair<double, double>> lines = {
      {4096, 61440},     {4100, 61430}, {0, 131072},   {0, 114688},          {4096.5, 61440.5},
      {4095.5, 61439.5}, {-369, 56975}, {-4096, 8192}, {1e15, 1e15 + 0.125},
  };
  std::mt19937_64 random(0xC0DE'C0DE);
  std::uniform_real_distribution<double> offset(-400, 400);
  std::uniform_real_distribution<double> gain(-0.006, 0.006);
  for (int k = 0; k < 6; ++k) {
    const double low = 4096 + offset(random);
    lines.emplace_back(low, low + 57344 * (1 + gain(random)));
  }
  CalText text;
  for (const auto& [low, high] : lines) {
    SCOPED_TRACE(::testing::Message() << "low " << low << " high " << high);
    const Curve curve = {{4096, low}, {61440, high}};
    ASSERT_TRUE(CurveIsIncreasing(curve));
    for (std::uint32_t i = 0; i < kCalEntries; ++i) {
      ASSERT_EQ(CurveEntry(i, curve), CalEntry(i, low, high)) << "entry " << i;
    }
    FillCurveDigits(text.bytes(), curve);
    EXPECT_TRUE(testing::SameText(
        std::string(text.bytes().data(), kCalTextSize),
        testing::calFileText([&](unsigned i) { return CalEntry(i, low, high); })));
  }
}

// Each output is found on the segment whose readings enclose it; below the
// first reading and above the last the end segments go on, into the clamps.
TEST(CurveTable, InvertsTheSegmentThatHoldsEachOutput) {
  // Rises 29,000 counts over the first 28,672 codes, 28,500 over the second.
  const Curve bent = {{4096, 4000}, {32768, 33000}, {61440, 61500}};
  // The same with the first reading so high that the first segment leaves
  // the scale below code 0, and the last so low that it passes 65535.
  const Curve steep = {{4096, 5000}, {32768, 33000}, {61440, 60000}};
  struct Case {
    const char* name;
    const Curve& curve;
    std::uint32_t output;
    std::uint16_t entry;
  };
  const Case cases[] = {
      {.name = "the first point", .curve = bent, .output = 4000, .entry = 4096},
      {.name = "the middle point", .curve = bent, .output = 33000, .entry = 32768},
      {.name = "the last point", .curve = bent, .output = 61500, .entry = 61440},
      {.name = "half way up the first segment", .curve = bent, .output = 18500, .entry = 18432},
      // 32768 + 14250 x 28672 / 28500 = 47104.0
      {.name = "half way up the second segment", .curve = bent, .output = 47250, .entry = 47104},
      // 4096 - 4000 x 28672 / 29000 = 141.24
      {.name = "below the first reading", .curve = bent, .output = 0, .entry = 141},
      // 32768 + 32535 x 28672 / 28500 = 65499.36
      {.name = "above the last reading", .curve = bent, .output = 65535, .entry = 65499},
      // 4096 - 5000 x 28672 / 28000 = -1024
      {.name = "clamped at 0", .curve = steep, .output = 0, .entry = 0},
      // 32768 + 32535 x 28672 / 27000 > 65535
      {.name = "clamped at 65535", .curve = steep, .output = 65535, .entry = 0xFFFF},
  };
  CalText text;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CurveEntry(c.output, c.curve), c.entry);
    FillCurveDigits(text.bytes(), c.curve);
    const char* line = text.bytes().data() + c.output * kCalLineSize;
    char expected[8];
    std::snprintf(expected, sizeof expected, "$%04X\r\n", c.entry);
    EXPECT_EQ(std::string(line, kCalLineSize), expected);
  }
}

// Only a curve that rises from every point to the next has one code for
// every output; anything else never reaches a file.
TEST(CurveTable, OnlyARisingCurveOfFiniteReadingsIsInverted) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    Curve curve;
    bool rising;
  };
  const Case cases[] = {
      {.name = "rising", .curve = {{4096, 4000}, {32768, 33000}, {61440, 61500}}, .rising = true},
      {.name = "one point", .curve = {{4096, 4000}}, .rising = false},
      {.name = "flat in the middle",
       .curve = {{4096, 4000}, {32768, 33000}, {47104, 33000}, {61440, 61500}},
       .rising = false},
      {.name = "falling back",
       .curve = {{4096, 4000}, {32768, 33000}, {47104, 32999.9}, {61440, 61500}},
       .rising = false},
      {.name = "a reading that is no number",
       .curve = {{4096, 4000}, {32768, nan}, {61440, 61500}},
       .rising = false},
      {.name = "an infinite reading", .curve = {{4096, 4000}, {61440, inf}}, .rising = false},
      {.name = "codes out of order",
       .curve = {{4096, 4000}, {61440, 33000}, {32768, 61500}},
       .rising = false},
  };
  testing::ScratchDir dir;
  CalText text;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CurveIsIncreasing(c.curve), c.rising);
    if (c.rising) continue;
    EXPECT_THROW(SaveCurveCalFile(3, c.curve, text), ArithmeticError);
    EXPECT_TRUE(dir.names().empty());
  }
}

}  // namespace
}  // namespace quorin
