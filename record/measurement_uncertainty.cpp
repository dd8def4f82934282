/*
 * Turns one averaged reading into an uncertainty budget in counts of the measurement range, and
 * compares a channel's tolerance with its worst expanded uncertainty. pointUncertainty converts
 * the mean to volts to size the reference's gain and offset limits and adds the INL in counts. It
 * then combines the reference, quantisation and repeatability terms by root sum of squares.
 * testUncertaintyRatio takes the largest expanded result a caller collected over a channel's
 * points.
 */
#include "record/measurement_uncertainty.h"

#include <cmath>

namespace quorin::record {

namespace {

constexpr double kCountsPerRange = 65536.0;

}  // namespace

PointUncertainty pointUncertainty(double meanCounts, std::optional<double> stdDevCounts, int scans,
                                  const ReferenceAccuracy& accuracy,
                                  const MeasurementRange& range) {
  // A 10 V span gives 10 / 65536, about 152.6 µV a count; every volt figure below is turned back
  // into counts with this factor.
  const double voltsPerCount = range.spanVolts / kCountsPerRange;
  const double readingVolts = range.lowVolts + meanCounts * voltsPerCount;
  // Gain error grows with the reading's magnitude, so a negative reading counts the same as a
  // positive one: 100 ppm at 7.5 V is 0.75 mV, about 4.9 counts at 152.6 µV a count.
  const double gainVolts = accuracy.gainPpm * 1e-6 * std::fabs(readingVolts);
  const double offsetVolts = accuracy.offsetMicrovolts * 1e-6;
  PointUncertainty u;
  u.referenceLimitCounts = (gainVolts + offsetVolts) / voltsPerCount + accuracy.inlCounts;
  u.referenceCounts = u.referenceLimitCounts / std::sqrt(3.0);
  u.quantisationCounts = 1.0 / (2.0 * std::sqrt(3.0));
  // Without a finite standard deviation, or with no scans, repeatability stays 0, and the combined
  // result holds only the reference and quantisation terms.
  if (stdDevCounts && std::isfinite(*stdDevCounts) && scans > 0) {
    u.repeatabilityCounts = *stdDevCounts / std::sqrt(static_cast<double>(scans));
  }
  u.combinedCounts = std::sqrt(u.referenceCounts * u.referenceCounts +
                               u.quantisationCounts * u.quantisationCounts +
                               u.repeatabilityCounts * u.repeatabilityCounts);
  u.expandedCounts = kCoverageFactor * u.combinedCounts;
  u.expandedMillivolts = u.expandedCounts * voltsPerCount * 1000.0;
  return u;
}

std::optional<double> testUncertaintyRatio(double toleranceCounts, double largestExpandedCounts) {
  // Written as negations so that a NaN in either argument also gives no ratio, rather than a NaN
  // ratio.
  if (!(toleranceCounts > 0) || !(largestExpandedCounts > 0)) return std::nullopt;
  return toleranceCounts / largestExpandedCounts;
}

}  // namespace quorin::record
