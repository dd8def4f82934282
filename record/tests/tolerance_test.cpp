/*
 * Tests parseTolerance on its three units and their conversion to counts, and a list of texts it
 * must refuse.
 */
#include "record/tolerance.h"

#include <gtest/gtest.h>

namespace quorin::record {
namespace {

TEST(Tolerance, CountsMillivoltsAndPercentOfSpan) {
  struct Case {
    const char* text;
    ToleranceUnit unit;
    double spanVolts;
    double counts;
  };
  // Counts ignore the span, while millivolts scale inversely with it: halving the span from 10 V
  // to 5 V doubles 1.96608 to 3.93216.
  const Case cases[] = {
      {.text = "2", .unit = ToleranceUnit::Counts, .spanVolts = 10, .counts = 2},
      {.text = "0.5", .unit = ToleranceUnit::Counts, .spanVolts = 20, .counts = 0.5},
      // 0.3 mV on ±5 V: 0.0003 / 10 x 65536
      {.text = "0.3mV", .unit = ToleranceUnit::Millivolts, .spanVolts = 10, .counts = 1.96608},
      {.text = "0.3mV", .unit = ToleranceUnit::Millivolts, .spanVolts = 5, .counts = 3.93216},
      // 0.01 % of any span is 6.5536 counts
      {.text = "0.01%", .unit = ToleranceUnit::PercentOfSpan, .spanVolts = 20, .counts = 6.5536},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto tolerance = parseTolerance(c.text);
    ASSERT_TRUE(tolerance);
    EXPECT_EQ(tolerance->unit, c.unit);
    // The text is kept as typed, unit included.
    EXPECT_EQ(tolerance->text, c.text);
    EXPECT_NEAR(tolerance->counts(c.spanVolts), c.counts, 1e-9);
  }
}

TEST(Tolerance, RefusesWhatIsNoTolerance) {
  // Refused: zero, signs, a space or wrong case before the unit, volts, a unit alone, exponents,
  // 100 % or more, two points, nan and inf.
  for (const char* text : {"", "0", "0mV", "-2", "2 mV", "2mv", "2V", "mV", "%", "1e3", "100%",
                           "2.5.1", "nan", "inf", ".%", "2counts"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parseTolerance(text));
  }
}

}  // namespace
}  // namespace quorin::record
