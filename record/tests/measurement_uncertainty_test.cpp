#include "record/measurement_uncertainty.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quorin::record {
namespace {

// One point of ±10 V worked by hand from a profile's figures: gain 30 ppm,
// offset 150 µV, INL 2.5 counts; 8 scans with s = 0.4 counts.
//   a count is 20 V / 65536 = 305.176 µV; the reading 49152.4 counts is 5.000122 V
//   reference limit: (30 ppm x 5.000122 V + 150 µV) / 305.176 µV + 2.5 = 0.983052 + 2.5
//     = 3.483052 counts; rectangular: / √3 = 2.010941
//   quantisation: 1 / (2√3) = 0.288675; repeatability: 0.4 / √8 = 0.141421
//   combined: √(2.010941² + 0.288675² + 0.141421²) = 2.036472; U = 4.072943 counts
//   = 4.072943 x 305.176 µV = 1.242964 mV
TEST(MeasurementUncertainty, OnePointAsTheGumCombinesIt) {
  const ReferenceAccuracy accuracy{.gainPpm = 30, .offsetMicrovolts = 150, .inlCounts = 2.5};
  const MeasurementRange range{.lowVolts = -10, .spanVolts = 20};
  const PointUncertainty u = pointUncertainty(49152.4, 0.4, 8, accuracy, range);
  EXPECT_NEAR(u.referenceLimitCounts, 3.483052, 1e-6);
  EXPECT_NEAR(u.referenceCounts, 2.010941, 1e-6);
  EXPECT_NEAR(u.quantisationCounts, 0.288675, 1e-6);
  EXPECT_NEAR(u.repeatabilityCounts, 0.141421, 1e-6);
  EXPECT_NEAR(u.combinedCounts, 2.036472, 1e-6);
  EXPECT_NEAR(u.expandedCounts, 4.072943, 1e-6);
  EXPECT_NEAR(u.expandedMillivolts, 1.242964, 1e-6);
}

TEST(MeasurementUncertainty, GainActsOnTheMagnitudeOfTheReadingInVolts) {
  const ReferenceAccuracy gainOnly{.gainPpm = 100, .offsetMicrovolts = 0, .inlCounts = 0};
  const MeasurementRange bipolar{.lowVolts = -5, .spanVolts = 10};
  // -4.375 V and +4.375 V: the same limit; 0 V: none from the gain.
  const double below = pointUncertainty(4096, 0, 8, gainOnly, bipolar).referenceLimitCounts;
  const double above = pointUncertainty(61440, 0, 8, gainOnly, bipolar).referenceLimitCounts;
  EXPECT_NEAR(below, above, 1e-12);
  EXPECT_NEAR(below, 100e-6 * 4.375 / (10.0 / 65536), 1e-9);
  EXPECT_EQ(pointUncertainty(32768, 0, 8, gainOnly, bipolar).referenceLimitCounts, 0);
}

TEST(MeasurementUncertainty, RepeatabilityUnknownFromOneScanCountsAsNone) {
  const ReferenceAccuracy none{};
  const MeasurementRange range{.lowVolts = 0, .spanVolts = 5};
  const PointUncertainty u = pointUncertainty(1000, std::nullopt, 1, none, range);
  EXPECT_EQ(u.repeatabilityCounts, 0);
  EXPECT_NEAR(u.expandedCounts, 2 * 0.288675, 1e-6);
}

TEST(MeasurementUncertainty, TestUncertaintyRatio) {
  EXPECT_NEAR(*testUncertaintyRatio(2.0, 0.5), 4.0, 1e-12);
  EXPECT_FALSE(testUncertaintyRatio(2.0, 0.0));
  EXPECT_FALSE(testUncertaintyRatio(0.0, 1.0));
}

}  // namespace
}  // namespace quorin::record
