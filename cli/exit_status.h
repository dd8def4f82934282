// The exit statuses a production line routes a board on (--exit-codes line):
// whose fault the end was, the board's or the station's. Without the option
// every status stays as the design has it.
#pragma once

#include <exception>
#include <string>
#include <vector>

#include "cli/cal_options.h"
#include "engine/calibration_run.h"

namespace quorin::cli {

// Exit statuses a script can rely on.
inline constexpr int kExitCompleted = 0;   // every selected channel measured, written and
                                           // uploaded (or loaded), within any tolerance
inline constexpr int kExitEndedEarly = 1;  // any other end; the reason is on standard error
inline constexpr int kExitUsage = 2;       // nothing was touched: bad command line, no library,
                                           // a bench, report, record or restore folder that
                                           // cannot be used
// With --decision guarded: nothing failed, but a channel's error lies within
// its uncertainty of a limit, so neither pass nor fail can be stated.
inline constexpr int kExitIndeterminate = 3;
// With --history: the run completed, its report and record are written, but
// the history could not store it (with --exit-codes line: the station failed).
inline constexpr int kExitHistoryNotStored = 4;
inline constexpr int kExitInterrupted = 130;  // Ctrl-C or SIGTERM, as a shell reports SIGINT

// With --exit-codes line: the target failed (send it to rework); the station
// failed (stop the line and fix the bench). 0, 2 (usage, nothing touched), 3
// (indeterminate) and 130 (interrupted) keep their meaning.
inline constexpr int kExitTargetFailed = 1;
inline constexpr int kExitStationFailed = 4;

// The exit status of an error that ended the program before the run began.
int statusBeforeRun(const CalOptions& options, const std::exception_ptr& error);

// What the line's status of a run's end is judged on.
struct LineEndInputs {
  int status = 0;              // the design's exit status of the end
  const std::string& outcome;  // the report's outcome
  const RunResult& result;
  // The failed calls of the as-found measurement and of the verification,
  // each text starting with the call's name ("ADC_GetScanV: Error 9").
  const std::vector<std::string>& asFoundProblems;
  const std::vector<std::string>& verificationProblems;
  bool outputLost = false;  // the log, the event stream, the report or the record not written
};

// The exit status of a run's end with --exit-codes line.
int lineExitStatus(const LineEndInputs& in);

// The exit status the options ask for: the design's, or the line's.
int exitStatusFor(const CalOptions& options, const LineEndInputs& in);

// Whether a device call is the reference's ("ADC_GetScanV") rather than the
// target's ("DACMultiDirect", "DACSetChannelCal(3)", "KORVAX_FlashRead"),
// from the name at the start of `text`.
bool referenceCall(const std::string& text);

}  // namespace quorin::cli
