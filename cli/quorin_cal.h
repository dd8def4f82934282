// quorin-cal: one calibration run from a terminal or a production-line script.
#pragma once

#include <memory>
#include <ostream>
#include <span>
#include <string>

#include "cli/cal_options.h"
#include "engine/clock.h"
#include "engine/device_library.h"

namespace quorin::cli {

inline constexpr int kExitCompleted = 0;
inline constexpr int kExitEndedEarly = 1;
inline constexpr int kExitUsage = 2;

// The whole program: `args` without the program's name. Output on `out`,
// errors on `err`; returns the exit status.
int runQuorinCal(std::span<const std::string> args, std::ostream& out, std::ostream& err);

// One run on `library` in the current directory, with the verification and
// the report the options ask for. Returns the exit status.
int runCalibration(const CalOptions& options, DeviceLibrary& library, Clock& clock,
                   char decimalSeparator, std::ostream& out, std::ostream& err);

// The decimal separator of the user's locale (LC_NUMERIC and friends).
char localeDecimalSeparator();

}  // namespace quorin::cli
