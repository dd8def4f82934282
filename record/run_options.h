// What one run of quorin-cal was asked to do, as its report and its
// certificate record it; the command line that gives it is cli/'s.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "record/decision_rule.h"
#include "record/tolerance.h"
#include "sim/library_choice.h"

namespace quorin::record {

// A command line that cannot be used; the message says why.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How the exit status tells the end of a run: as the design has it, or
// routed on whose fault it was (--exit-codes line).
enum class ExitCodes { Design, Line };

struct CalOptions {
  // The board maker's library by default; --library PATH, --simulate[=FILE].
  DeviceLibraryChoice library;
  int range = 1;                      // the range item index, -1 to 3
  bool rangeNamed = false;            // --range was given
  std::optional<std::string> offset;  // --offset, UTF-8; none: "0" and three zeros
  std::array<bool, 16> channels = {true, true, true, true, true, true, true, true,
                                   true, true, true, true, true, true, true, true};
  // The channels were named one by one ("0-15", not "all"): each of them must
  // be on the target for the run to succeed.
  bool channelsNamed = false;
  std::int32_t delayMs = 0;               // InterChannelDelay for this run
  bool verify = false;                    // the as-left check after a completed run
  std::optional<std::string> reportFile;  // --report: JSON of the run
  bool asFound = false;                   // measure the outputs before the run changes any table
  // The largest as-left error, in counts, that a channel may show and pass.
  // Given in mV or %, it is set once the range is known.
  std::optional<double> tolerance;
  std::optional<Tolerance> toleranceGiven;   // --tolerance as typed, with its unit
  std::optional<std::string> recordFolder;   // --record: a new folder for everything of the run
  std::optional<std::string> restoreFolder;  // --restore: load that record's tables, no calibration
  bool identity = false;                     // --identity: load the 1-to-1 table, no calibration
  // For a certificate: the station profile (--station; --station alone: the
  // default place), the item and the conditions of this run.
  std::optional<std::string> stationFile;
  bool stationDefault = false;
  std::optional<std::string> serial;
  std::optional<std::string> operatorName;
  std::optional<std::string> customer;
  std::optional<double> temperatureCelsius;
  std::optional<double> humidityPercent;
  std::optional<DecisionRule> decision;  // --decision; simple when not given
  bool allowOverdueReference = false;
  int points = 2;                  // --points: codes measured per channel, 2 to 65
  int scans = 1;                   // --scans: scans averaged at each of them
  std::optional<double> maxDrift;  // --max-drift: counts the first code may move
  // --force: --restore a record whose run did not complete or pass what it
  // judged; the log and the new record say so.
  bool force = false;
  // --history: a SQLite file or a PostgreSQL server that keeps every run.
  std::optional<std::string> history;
  // For a production line: the exit statuses of --exit-codes, the event
  // stream of --events ("-": standard output), no progress line (--quiet),
  // the target at one device index (--target), the boards listed (--list).
  ExitCodes exitCodes = ExitCodes::Design;
  std::optional<std::string> eventsFile;
  bool quiet = false;
  std::optional<std::uint32_t> targetDevice;
  bool list = false;
  bool help = false;
  bool version = false;
};

// Whether any option that only a certificate uses was given: without one, a
// run writes exactly what it always wrote.
bool certificateOptionsGiven(const CalOptions& options);

// `tolerance` as the run's: in counts at once, in mV or % once the range is
// known (toleranceInCounts); it replaces any tolerance set before.
void setTolerance(CalOptions& options, const Tolerance& tolerance);

// The program's version, as --version prints it and the report records it.
const char* quorinVersion();

}  // namespace quorin::record
