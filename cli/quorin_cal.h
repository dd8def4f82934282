// quorin-cal: one calibration run from a terminal or a production-line script.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <span>
#include <string>

#include "cli/cal_options.h"
#include "engine/clock.h"
#include "engine/device_library.h"
#include "engine/pending_file.h"

namespace quorin::cli {

// Exit statuses a script can rely on.
inline constexpr int kExitCompleted = 0;      // every selected channel measured, written, uploaded
inline constexpr int kExitEndedEarly = 1;     // any other end; the reason is on standard error
inline constexpr int kExitUsage = 2;          // nothing was touched: bad command line, no library,
                                              // a bench or report file that cannot be used
inline constexpr int kExitInterrupted = 130;  // Ctrl-C or SIGTERM, as a shell reports SIGINT

// The whole program: `args` without the program's name. Output on `out`,
// errors on `err`; returns the exit status. `interruptRequested`, when given,
// is asked at every step boundary of the run.
int runQuorinCal(std::span<const std::string> args, std::ostream& out, std::ostream& err,
                 const std::function<bool()>& interruptRequested = {});

// One run on `library` in the current directory, with the verification and
// the report the options ask for. `report` is the report file already made
// ready; without it, one is made here when the options ask for a report.
// Returns the exit status.
int runCalibration(const CalOptions& options, DeviceLibrary& library, Clock& clock,
                   char decimalSeparator, std::ostream& out, std::ostream& err,
                   const std::function<bool()>& interruptRequested = {},
                   std::unique_ptr<PendingFile> report = nullptr);

// The decimal separator of the user's locale (LC_NUMERIC and friends).
char localeDecimalSeparator();

// The program's version, as --version prints it and the report records it.
const char* quorinVersion();

}  // namespace quorin::cli
