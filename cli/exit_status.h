// The exit statuses of quorin-cal, which scripts and production lines rely on.
#pragma once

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
// the history could not store it.
inline constexpr int kExitHistoryNotStored = 4;
inline constexpr int kExitInterrupted = 130;  // Ctrl-C or SIGTERM, as a shell reports SIGINT

}  // namespace quorin::cli
