// The uncertainty of one measured point, as the GUM combines it: the
// reference's accuracy at that reading and the 1-count resolution, both as
// rectangular distributions, and the repeatability of the scans averaged;
// combined as the root sum of squares and expanded with k = 2.
#pragma once

#include <optional>

#include "record/station_profile.h"

namespace quorin::record {

// Coverage factor: about 95 % for a combined uncertainty that is close to normal.
inline constexpr double kCoverageFactor = 2.0;

// The range the reference reads on, which the run sets to the target's.
struct MeasurementRange {
  double lowVolts = 0;
  double spanVolts = 0;
};

// Standard uncertainties in counts of the range (span / 65536 V a count).
struct PointUncertainty {
  double referenceLimitCounts = 0;  // the reference's accuracy at the reading: ± this
  double referenceCounts = 0;       // its standard uncertainty: the limit / √3
  double quantisationCounts = 0;    // one count of resolution: 1 / (2√3)
  double repeatabilityCounts = 0;   // s / √n
  double combinedCounts = 0;
  double expandedCounts = 0;  // k x combined
  double expandedMillivolts = 0;
};

// `meanCounts` is the averaged reading, `stdDevCounts` the standard deviation
// of the `scans` single scans (none from one scan: repeatability unknown, taken
// as 0 and the caller says so).
PointUncertainty pointUncertainty(double meanCounts, std::optional<double> stdDevCounts, int scans,
                                  const ReferenceAccuracy& accuracy, const MeasurementRange& range);

// Test uncertainty ratio: tolerance over the largest expanded uncertainty of a
// channel's points; none when either is not above 0.
std::optional<double> testUncertaintyRatio(double toleranceCounts, double largestExpandedCounts);

}  // namespace quorin::record
