// The outputs as found: measured before a run changes any table, at the
// verification's codes, and logged.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "engine/calibration_run.h"
#include "engine/clock.h"
#include "engine/device_library.h"
#include "engine/run_window.h"
#include "record/verification.h"

namespace quorin::record {

// The as-found measurement as log lines: the error at every code, one line
// per selected channel.
std::vector<std::string> asFoundLogLines(const std::vector<ChannelMeasurement>& channels,
                                         int scans);

// The as-found measurement, in the moment the run offers before its first
// table load (the run has stopped already when a set-up call failed). A
// failed call of the measurement ends the run there (DeviceError), with
// every table on the target as it was. What was measured stays in
// `measured` for the report either way.
void measureAsFound(DeviceLibrary& library, const ProgramState& state,
                    const std::array<bool, 16>& selected, Clock& clock, RunWindow& window,
                    std::optional<std::vector<ChannelMeasurement>>& measured,
                    std::vector<std::string>& problems);

}  // namespace quorin::record
