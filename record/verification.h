// The outputs of the target measured at a row of codes across the range and
// read back by the reference: as found, before a run changes any table, and
// as left, after it.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engine/calibration_run.h"

namespace quorin::record {

// Scans averaged at each code: the reference's noise is a few hundredths of
// a count, so eight put it well below the 1-count mark.
inline constexpr int kVerifyScans = 8;

struct VerifyPoint {
  std::uint16_t code = 0;
  double counts = 0.0;  // the averaged reading, converted as the run's low readings
  double error = 0.0;   // counts - code
  // Standard deviation of the single scans, in counts; none from one scan.
  double stdDev = std::numeric_limits<double>::quiet_NaN();
  // Why the point has no reading ("ADC_GetScanV failed (Error 9)"): a failed
  // call gives no value, and its figures above are NaN. Empty: measured.
  std::string failure = {};
  bool calibrationPoint = false;  // a code the run measured its tables at

  bool measured() const { return failure.empty(); }
};

struct ChannelMeasurement {
  int channel = 0;
  bool selected = false;  // calibrated (or loaded) by the run
  std::vector<VerifyPoint> points;
  std::size_t worst = 0;  // index of the measured point with the largest |error|

  const VerifyPoint& worstPoint() const { return points.at(worst); }
  // Every code measured: only then is the largest error known.
  bool complete() const {
    return !points.empty() && std::all_of(points.begin(), points.end(),
                                          [](const VerifyPoint& p) { return p.measured(); });
  }
  // The first point without a reading; null when complete.
  const VerifyPoint* firstUnmeasured() const;
};

struct ChannelVerification : ChannelMeasurement {
  // The largest as-found error: from the measurement before the run when
  // there was one, else the run's own readings against 4096 and 61440; NaN
  // when neither exists.
  double asFoundError = std::numeric_limits<double>::quiet_NaN();
};

// Nine codes from 4096 to 61440, both included: the two calibration points
// and seven between them.
std::vector<std::uint16_t> verificationCodes();

// The codes of the as-left check for a run measured as `measurement` says: the
// nine codes, and for a run that followed a curve also every code of the run
// and every code halfway between two of them, where a fit through the points
// cannot flatter itself; ascending, each once.
std::vector<std::uint16_t> verificationCodes(const CurveMeasurement& measurement);

// Drives channels 0 to AOChannels - 1 through the codes, averaging `scans`
// scans of the reference at each. A device status other than 0 is reported in
// `problems` ("ADC_GetScanV: Error 3"), and the code it happened at has no
// reading on any channel: the output was not driven, or a scan came back
// empty. When `interrupted` answers true the codes left are not measured.
// Leaves the outputs at the last code driven.
std::vector<ChannelMeasurement> measureOutputs(
    DeviceLibrary& library, const ProgramState& state, const std::array<bool, 16>& selected,
    Clock& clock, int scans, std::vector<std::string>& problems,
    const std::vector<std::uint16_t>& codes = verificationCodes(),
    const std::function<bool()>& interrupted = {});

// The text of a point that an interrupt left unmeasured.
inline constexpr const char* kInterruptedPoint = "interrupted";

// The as-left check: measureOutputs at verificationCodes(measurement), with
// the as-found error of every channel from `asFound` when given, else from
// the run's readings in `record`; the points at the run's own codes are
// marked as calibration points.
std::vector<ChannelVerification> verifyOutputs(
    DeviceLibrary& library, const ProgramState& state, const RunResult& record, Clock& clock,
    int scans, std::vector<std::string>& problems,
    const std::vector<ChannelMeasurement>* asFound = nullptr,
    const CurveMeasurement& measurement = {}, const std::function<bool()>& interrupted = {});

// Where the as-found column of the verification table comes from.
enum class AsFoundSource {
  RunReadings,  // the run's readings at 4096 and 61440, on the 1-to-1 table
  Measured,     // --as-found, before the 1-to-1 load
  None,         // a run that loaded tables without measuring first
};

// The table for the terminal, one line per channel. With a tolerance, each
// channel the run calibrated gets its verdict.
std::string verificationTable(const std::vector<ChannelVerification>& channels,
                              const RangeSettings& range,
                              AsFoundSource source = AsFoundSource::RunReadings,
                              std::optional<double> tolerance = std::nullopt);

// Whether a channel's largest as-left error is within `tolerance` counts; a
// reading that is not a number is not, nor a code without a reading.
bool withinTolerance(const ChannelMeasurement& channel, double tolerance);

// A selected channel's verdict on a tolerance: "fail" when a point that was
// measured lies outside it, else "not verified" when a code has no reading,
// else "pass".
const char* toleranceVerdict(const ChannelMeasurement& channel, double tolerance);

// An error in counts as millivolts on the range.
double countsToMillivolts(double counts, const RangeSettings& range);

}  // namespace quorin::record
