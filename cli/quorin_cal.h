// quorin-cal: one calibration run from a terminal or a production-line script.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>

#include "cli/cal_options.h"
#include "cli/event_stream.h"
#include "cli/exit_status.h"
#include "engine/clock.h"
#include "engine/device_library.h"
#include "engine/pending_file.h"
#include "record/certificate_number.h"
#include "record/record_reader.h"
#include "record/report.h"
#include "record/station_profile.h"

namespace quorin::cli {

// The whole program: `args` without the program's name. Output on `out`,
// errors on `err`; returns the exit status. `interruptRequested`, when given,
// is asked at every step boundary of the run.
// `errIsTerminal`: standard error is a terminal, where a run draws its
// progress line.
int runQuorinCal(std::span<const std::string> args, std::ostream& out, std::ostream& err,
                 const std::function<bool()>& interruptRequested = {}, bool errIsTerminal = false);

// What is made ready before any board is touched.
struct PreparedRun {
  std::optional<std::string> report;    // --report, its path checked; written at the end
  std::optional<RecordSource> restore;  // --restore, read and checked whole
  std::optional<RecordFolder> record;   // --record, created
  // What the report says of the device library; without it, the options'
  // choice.
  std::optional<DeviceDescription> device;
  std::optional<StationProfile> station;         // --station
  std::optional<CertificateNumber> certificate;  // --record with --station
  std::shared_ptr<EventStream> events;           // --events, opened
  bool progress = false;                         // a progress line on standard error, a terminal
  std::optional<std::string> history;            // --history, opened and migrated once
};

// Takes the certificate number of a record, in the folder that holds it
// (the records' folder). Throws UsageError when none can be taken.
CertificateNumber certificateNumberFor(const std::string& recordFolder,
                                       const StationProfile& station, const CalendarDate& today);

// The report's and the record's paths checked, the restore's record read
// and (with `createRecord`) the record folder made. Throws UsageError or
// FileError, with nothing left behind.
PreparedRun prepareRun(const CalOptions& options, bool createRecord = true);

// One run on `library` in the current directory, with everything the options
// ask for around it. `prepared` is what prepareRun made; without it, it is
// made here. Returns the exit status.
int runCalibration(const CalOptions& options, DeviceLibrary& library, Clock& clock,
                   char decimalSeparator, std::ostream& out, std::ostream& err,
                   const std::function<bool()>& interruptRequested = {},
                   std::optional<PreparedRun> prepared = std::nullopt);

// The decimal separator of the user's locale (LC_NUMERIC and friends).
char localeDecimalSeparator();

}  // namespace quorin::cli
