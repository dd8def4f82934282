/*
 * Keeps a run's tolerance in exactly one of two forms, tells whether any option used only by a
 * certificate was set, and gives the version string set at build time, or "unknown" when none was
 * defined.
 */
#include "record/run_options.h"

#ifndef QUORIN_VERSION
#define QUORIN_VERSION "unknown"
#endif

namespace quorin::record {

void setTolerance(CalOptions& options, const Tolerance& tolerance) {
  options.tolerance.reset();
  options.toleranceGiven.reset();
  // A tolerance in counts needs no range; one in mV or % waits for toleranceInCounts.
  if (tolerance.unit == ToleranceUnit::Counts) {
    options.tolerance = tolerance.value;
  } else {
    options.toleranceGiven.emplace(tolerance);
  }
}

bool certificateOptionsGiven(const CalOptions& options) {
  return options.stationFile || options.stationDefault || options.serial || options.operatorName ||
         options.customer || options.temperatureCelsius || options.humidityPercent ||
         options.decision || options.allowOverdueReference || options.toleranceGiven;
}

const char* quorinVersion() {
  return QUORIN_VERSION;
}

}  // namespace quorin::record
