// The as-left check after a calibration: every output of the target driven
// through a row of codes across the range and read back by the reference.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/calibration_run.h"

namespace quorin::cli {

struct VerifyPoint {
  std::uint16_t code;
  double counts;  // the averaged reading, converted as the run's low readings
  double error;   // counts - code
};

struct ChannelVerification {
  int channel = 0;
  bool selected = false;      // calibrated by the run
  double asFoundError = 0.0;  // the run's own readings against 4096 and 61440
  std::vector<VerifyPoint> points;
  std::size_t worst = 0;  // index of the point with the largest |error|
};

// Nine codes from 4096 to 61440, both included: the two calibration points
// and seven between them.
std::vector<std::uint16_t> verificationCodes();

// Drives channels 0 to AOChannels - 1 through the codes, averaging `scans`
// scans of the reference at each. A device status other than 0 is reported in
// `problems` ("ADC_GetScanV: Error 3"). Leaves the outputs at the last code.
std::vector<ChannelVerification> verifyOutputs(DeviceLibrary& library, const ProgramState& state,
                                               const RunResult& record, Clock& clock, int scans,
                                               std::vector<std::string>& problems);

// The table for the terminal, one line per channel.
std::string verificationTable(const std::vector<ChannelVerification>& channels,
                              const RangeSettings& range);

// An error in counts as millivolts on the range.
double countsToMillivolts(double counts, const RangeSettings& range);

}  // namespace quorin::cli
