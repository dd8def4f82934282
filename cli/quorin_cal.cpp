#include "cli/quorin_cal.h"

#include <clocale>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

#include "cli/board_list.h"
#include "cli/console_window.h"
#include "cli/exit_status.h"
#include "cli/history_command.h"
#include "cli/history_store.h"
#include "cli/output_paths.h"
#include "cli/run_followers.h"
#include "engine/board_lock.h"
#include "engine/cal_file.h"
#include "engine/cal_table.h"
#include "engine/calibration_run.h"
#include "engine/errors.h"
#include "engine/number_formats.h"
#include "engine/platform_numbers.h"
#include "engine/shared_device_library.h"
#include "engine/text_encoding.h"
#include "engine/working_folder.h"
#include "record/as_found.h"
#include "record/certificate.h"
#include "record/certificate_items.h"
#include "record/observed_library.h"
#include "record/sha256.h"
#include "record/verification.h"
#include "sim/library_choice.h"
#include "sim/simulated_bench.h"

#ifndef QUORIN_VERSION
#define QUORIN_VERSION "unknown"
#endif

namespace quorin::cli {

namespace {

// The offset as the run converts it: the locale's separator, and "." too, so
// that one script works on every PC. A text with a "." and without the
// locale's separator is read with "." as the separator.
std::string offsetForLocale(const std::optional<std::string>& offset, char separator) {
  if (!offset) return std::string(1, separator) + "000";  // the window's ".000"
  // A typographic minus (U+2212), as word processors and some keyboards
  // write it, is the sign it looks like.
  std::string typed = *offset;
  for (std::size_t at = typed.find("\xE2\x88\x92"); at != std::string::npos;
       at = typed.find("\xE2\x88\x92", at)) {
    typed.replace(at, 3, "-");
  }
  std::string text = Utf8ToWindows1252(typed);
  if (separator != '.' && text.find(separator) == std::string::npos) {
    for (char& c : text) {
      if (c == '.') c = separator;
    }
  }
  return text;
}

// What runs killed while writing their report or record left: the report's
// temporaries beside it, and those of a record in any record folder beside
// this run's or in the working folder.
void removeStaleOutputTemporaries(const CalOptions& options) {
  if (options.reportFile) {
    const std::filesystem::path report(*options.reportFile);
    const std::string name = report.filename().string();
    removeStaleTemporaryFiles(report.parent_path().empty() ? "." : report.parent_path(),
                              std::span(&name, 1));
  }
  removeStaleRecordTemporaries(".");
  if (options.recordFolder) {
    std::error_code error;
    std::filesystem::path record = std::filesystem::absolute(*options.recordFolder, error);
    if (record.filename().empty()) record = record.parent_path();  // "rec/"
    const std::filesystem::path parent = record.parent_path();
    if (!error && !std::filesystem::equivalent(parent, ".", error)) {
      removeStaleRecordTemporaries(parent);
    }
  }
}

const char* modeName(const CalOptions& options) {
  if (options.restoreFolder) return "restore";
  if (options.identity) return "identity";
  return "calibration";
}

// The exit status of the design for the run's end.
int designStatus(const RunEnd& end, const RunResult& result) {
  if (end.outcome == outcomeName(RunOutcome::Interrupted) ||
      end.outcome == outcomeName(RunOutcome::InterruptedAfterUpload)) {
    return kExitInterrupted;
  }
  if (boardInUse(result)) return kExitUsage;  // found before any call that changes a board
  if (end.reason.empty()) return kExitCompleted;
  return end.outcome == "indeterminate" ? kExitIndeterminate : kExitEndedEarly;
}

// A restore or a 1-to-1 load in place of a calibration.
std::optional<TableLoads> plannedLoads(const CalOptions& options,
                                       const std::optional<RecordSource>& restore) {
  std::optional<TableLoads> loads;
  if (restore) {
    loads.emplace();
    loads->heading =
        "Restoring the tables of " + Utf8ToWindows1252(restore->folder.string()) + "...";
    loads->targetProductId = restore->targetProductId;
    if (!restore->forcedBecause.empty()) {
      loads->preface =
          "Restoring on --force, although " + Utf8ToWindows1252(restore->forcedBecause) + ".";
    }
    for (const auto& table : restore->tables) {
      const auto ch = static_cast<std::size_t>(table.channel);
      if (!options.channelsNamed || options.channels[ch]) {
        loads->tables[ch] = (restore->folder / table.name).string();
      }
    }
  } else if (options.identity) {
    loads.emplace();
    loads->heading = "Loading 1-to-1...";
    loads->identity = true;
    loads->everyChannelRequired = options.channelsNamed;
    for (std::size_t ch = 0; ch < 16; ++ch) {
      if (options.channels[ch]) loads->tables[ch] = ":1TO1:";
    }
  }
  return loads;
}

// What the record of this run holds, from the options and what prepareRun made.
RecordRequest recordRequest(CalOptions options, const PreparedRun& prepared,
                            const std::optional<TableLoads>& loads, DeviceLibrary& library,
                            char decimalSeparator) {
  RecordRequest request;
  // A restore works on the range and ground offset its tables were made on,
  // and on the channels they were made for.
  request.effective = options;
  if (prepared.restore) {
    request.effective.range = prepared.restore->range;
    request.effective.offset = prepared.restore->offset;
  }
  if (loads) request.effective.channels = LoadedChannels(*loads);
  toleranceInCounts(options, request.effective);
  request.options = std::move(options);
  request.mode = modeName(request.options);
  request.device = recordedDevice(
      prepared.device ? *prepared.device : describeDevice(request.options.library, ""), library);
  request.offsetUsed = offsetForLocale(request.effective.offset, decimalSeparator);
  request.station = prepared.station ? &*prepared.station : nullptr;
  request.certificate = prepared.certificate;
  request.restore = prepared.restore ? &*prepared.restore : nullptr;
  request.fingerprinted = prepared.report || prepared.record ||
                          certificateOptionsGiven(request.options) || prepared.history;
  return request;
}

// The report's file and the record folder, each written whole; false, said on
// `err`, when either could not be.
bool writeReportAndRecord(const PreparedRun& prepared, const RunRecord& record,
                          const nlohmann::ordered_json& document, const RunResult& result,
                          const std::vector<std::string>& log, const std::string& complaints,
                          std::ostream& err) {
  const std::string json = document.dump(2) + '\n';
  try {
    // Made only now, so that no run leaves a temporary of it behind
    // before it has anything to write; on the disk before success is said.
    if (prepared.report) PendingFile(*prepared.report, {.flushToDisk = true}).commit(json);
    // With --history, the page plots the board's earlier as-found errors too.
    record.writeRecord(document, json, result, log, complaints,
                       prepared.record ? asFoundOverTime(prepared.history, document, err)
                                       : std::vector<AsFoundRun>{});
    return true;
  } catch (const std::exception& error) {
    // The one end the report cannot tell: its own, or its record's, write.
    err << "quorin-cal: " << error.what() << std::endl;
    return false;
  }
}

}  // namespace

namespace {

// --history opened once before any board is touched: a database that
// cannot be used, or of a newer schema, refuses the run.
std::optional<std::string> openedHistory(const CalOptions& options) {
  if (!options.history) return std::nullopt;
  try {
    openHistoryStore(*options.history);
  } catch (const HistoryError& error) {
    throw UsageError(std::string("--history: ") + error.what());
  }
  return options.history;
}

}  // namespace

PreparedRun prepareRun(const CalOptions& options, bool createRecord) {
  PreparedRun prepared;
  checkReportPath(options);
  checkRecordPath(options);
  checkEventsPath(options);
  prepared.station = stationForRun(options, todayUtc());
  prepared.report = options.reportFile;
  prepared.history = openedHistory(options);
  if (options.restoreFolder) {
    prepared.restore = readRecord(*options.restoreFolder, options.force);
    if (options.channelsNamed) {
      std::array<bool, 16> inRecord{};
      for (const auto& table : prepared.restore->tables) {
        inRecord[static_cast<std::size_t>(table.channel)] = true;
      }
      for (std::size_t ch = 0; ch < 16; ++ch) {
        if (options.channels[ch] && !inRecord[ch]) {
          throw UsageError("--restore " + *options.restoreFolder +
                           ": the record holds no table for channel " + std::to_string(ch));
        }
      }
    }
  }
  if (createRecord && options.eventsFile && *options.eventsFile != "-") {
    prepared.events = EventStream::toFile(*options.eventsFile);
  }
  if (createRecord && options.recordFolder) {
    if (prepared.station && !std::filesystem::exists(*options.recordFolder)) {
      prepared.certificate =
          certificateNumberFor(*options.recordFolder, *prepared.station, todayUtc());
    }
    prepared.record.emplace(*options.recordFolder);
  }
  return prepared;
}

char localeDecimalSeparator() {
  // Asked of the user's locale and then put back: the rest of the program
  // formats numbers in the C locale.
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  const std::string saved = previous ? previous : "C";
  char separator = '.';
  if (std::setlocale(LC_NUMERIC, "") != nullptr) {
    const std::lconv* conventions = std::localeconv();
    if (conventions && conventions->decimal_point && conventions->decimal_point[0] != '\0' &&
        conventions->decimal_point[1] == '\0') {
      separator = conventions->decimal_point[0];
    }
  }
  std::setlocale(LC_NUMERIC, saved.c_str());
  return separator;
}

namespace {

// Standard output and error of a run; what is said on standard error is kept
// for the record's log.
struct RunConsole {
  std::ostream& out;
  std::ostream& err;
  std::string complaints;

  void complain(const std::string& line) {
    err << line << std::endl;
    complaints += line + '\n';
  }
};

// A restore's files are named as in its record.
void nameRestoredFiles(const RecordSource& restore, RunResult& result) {
  for (const auto& table : restore.tables) {
    const auto ch = static_cast<std::size_t>(table.channel);
    if (result.uploadStatuses[ch]) result.files[ch] = table.name;
  }
}

// After a completed run: the as-left check and its table, then what a
// certificate judges.
void verifyAndJudge(const CalOptions& options, RunRecord& record, const ProgramState& state,
                    const RunResult& result, Clock& clock,
                    const std::function<bool()>& interruptRequested, RunFollowers& followers,
                    RunConsole& console, const std::vector<std::string>& log) {
  if (options.verify && result.completed()) {
    // An interrupt now cuts the measurement short: the tables are in.
    followers.phase("verify");
    const std::string table = record.verify(state, result, clock, interruptRequested);
    followers.finishProgress();
    console.out << table << std::flush;
    for (const auto& problem : record.verificationProblems()) {
      console.complain("verification: " + problem);
    }
  }
  record.keepRestoredTables(result);
  followers.finishProgress();
  if (certificateOptionsGiven(record.request().options)) {
    console.out << record.judge(state, result, log) << std::flush;
  }
}

struct JudgedEnd {
  RunEnd end;
  int status = kExitCompleted;
};

// How the run ended, and the log or the event stream that did not reach
// their reader: said on standard error.
JudgedEnd judgedEnd(const CalOptions& options, const RunRecord& record, const ProgramState& state,
                    const RunResult& result, const RunFollowers& followers, RunConsole& console) {
  JudgedEnd judged{record.end(state, result), kExitCompleted};
  RunEnd& end = judged.end;
  judged.status = designStatus(end, result);
  // The log is part of the record: a log that did not reach its reader (a
  // full disk, a closed pipe) is no success, and the report says so too.
  const char* const logLost = "quorin-cal: the log could not be written to standard output";
  std::ostream& out = console.out;
  out.flush();
  if (!out && end.reason.empty()) {
    judged = {{outcomeName(RunOutcome::Stopped), logLost}, kExitEndedEarly};
  }
  const char* const eventsLost = "quorin-cal: the event stream could not be written";
  if (!followers.good() && end.reason.empty()) {
    judged = {{outcomeName(RunOutcome::Stopped), eventsLost}, kExitEndedEarly};
  }
  if (options.targetDevice && result.outcome == RunOutcome::Aborted &&
      state.boards.AODevice == -1) {
    end.reason = missingTargetReason(*options.targetDevice, state.boards, record.library());
  }
  if (!end.reason.empty()) console.complain(end.reason);
  if (!out && end.reason != logLost) console.complain(logLost);
  return judged;
}

// The report, the record and the history, each after the one before;
// whatever of them is lost is said on standard error and in the status.
// Returns whether all that was asked was kept.
bool keepRun(const CalOptions& options, const PreparedRun& prepared, const RunRecord& record,
             const ProgramState& state, const RunResult& result,
             const std::vector<std::string>& log, const RunEnd& end, RunConsole& console,
             int& status) {
  if (!prepared.report && !prepared.record && !prepared.history) return true;
  const nlohmann::ordered_json document =
      record.report(state, result, log, end.outcome, end.reason);
  bool kept = true;
  if ((prepared.report || prepared.record) &&
      !writeReportAndRecord(prepared, record, document, result, log, console.complaints,
                            console.err)) {
    if (status == kExitCompleted) status = kExitEndedEarly;
    kept = false;
  }
  // After the record, which a history that cannot be written leaves whole.
  if (prepared.history) {
    const std::string failure =
        storeRunInHistory(*prepared.history, document, options.recordFolder);
    if (!failure.empty()) {
      console.err << "quorin-cal: the run was not stored in the history: " << failure << std::endl;
      if (status == kExitCompleted) status = kExitHistoryNotStored;
      kept = false;
    }
  }
  return kept;
}

}  // namespace

int runCalibration(const CalOptions& options, DeviceLibrary& library, Clock& clock,
                   char decimalSeparator, std::ostream& out, std::ostream& err,
                   const std::function<bool()>& interruptRequested,
                   std::optional<PreparedRun> prepared) {
  const auto started = std::chrono::system_clock::now();
  if (!prepared) {
    try {
      prepared = prepareRun(options);
    } catch (const std::exception& error) {
      err << "quorin-cal: " << error.what() << std::endl;
      return kExitUsage;
    }
  }
  const std::optional<TableLoads> loads = plannedLoads(options, prepared->restore);
  RecordRequest request = recordRequest(options, *prepared, loads, library, decimalSeparator);
  request.started = started;
  RunRecord record(std::move(request), library, prepared->record ? &*prepared->record : nullptr);
  const CalOptions& effective = record.request().effective;
  ConsoleWindow window(out, RunInputs{effective.range, record.request().offsetUsed,
                                      effective.channels, decimalSeparator});
  ProgramState state;
  state.TicksPerMs = clock.performanceFrequency() / 1000;
  state.InterChannelDelay = options.delayMs;
  RunConsole console{out, err, {}};

  RunServices services{record.library(), window, clock, {}, interruptRequested};
  // Boards reached through a device library may be driven by another
  // process too; a simulated bench is this process's own.
  if (dynamic_cast<const SharedDeviceLibrary*>(&library) != nullptr) {
    services.holdBoards = [folder = boardLockFolder()](const BoardSelection& boards) {
      return holdBoards(boards, folder);
    };
  }
  services.interruptDeferred = [&] {
    console.complain("Interrupt: the uploads finish first; the run then ends.");
  };
  record.attach(services, window, clock);
  RunFollowers followers(record.request().options, prepared->events, prepared->progress, err,
                         clock);
  followers.attach(services, window, record.library(), record.request().mode,
                   record.request().device.simulated());
  RunResult result = loads ? LoadTables(state, services, *loads) : GoButtonClick(state, services);
  // What a run stopped by an interrupt leaves of its own goes with it.
  if (result.outcome == RunOutcome::Interrupted) removeOwnTemporaryFiles();
  if (prepared->restore) nameRestoredFiles(*prepared->restore, result);
  verifyAndJudge(options, record, state, result, clock, interruptRequested, followers, console,
                 window.log());
  if (options.eventsFile) followers.judged(record.report(state, result, window.log(), "", ""));
  auto [end, status] = judgedEnd(options, record, state, result, followers, console);
  const bool kept =
      keepRun(options, *prepared, record, state, result, window.log(), end, console, status);
  return followers.end({.status = status,
                        .outcome = end.outcome,
                        .result = result,
                        .asFoundProblems = record.asFoundProblems(),
                        .verificationProblems = record.verificationProblems(),
                        .outputLost = !out || !followers.good() || !kept},
                       end.reason);
}

namespace {

// Everything that can be checked without the boards, checked first. One run
// per folder: a second one stops here and touches nothing (the lock is held
// in `folder`); what runs killed while saving left is removed. The record
// folder is made last, so that nothing else can leave it empty. Throws what
// refuses the run.
PreparedRun readiedRun(const CalOptions& options, std::ostream& givenOut, bool errIsTerminal,
                       std::optional<WorkingFolderLock>& folder, OpenedLibrary& opened) {
  // A profile that cannot be used, or an overdue reference, touches nothing.
  const CalendarDate today = todayUtc();
  std::optional<StationProfile> station = stationForRun(options, today);
  folder.emplace();
  removeStaleTemporaryFiles(*folder);
  removeStaleOutputTemporaries(options);
  PreparedRun prepared = prepareRun(options, false);
  prepared.station = std::move(station);
  prepared.progress = errIsTerminal && !options.quiet && options.eventsFile != "-";
  opened = openDeviceLibrary(options.library);
  prepared.device = describeDevice(options.library, opened.notice);
  if (options.recordFolder) {
    if (prepared.station && !std::filesystem::exists(*options.recordFolder)) {
      prepared.certificate = certificateNumberFor(*options.recordFolder, *prepared.station, today);
    }
    prepared.record.emplace(*options.recordFolder);
  }
  // The stream's file is made last, with the record: nothing refused leaves one behind.
  if (options.eventsFile) {
    prepared.events = *options.eventsFile == "-" ? std::make_shared<EventStream>(givenOut)
                                                 : EventStream::toFile(*options.eventsFile);
  }
  return prepared;
}

}  // namespace

int runQuorinCal(std::span<const std::string> args, std::ostream& givenOut, std::ostream& err,
                 const std::function<bool()>& interruptRequested, bool errIsTerminal) {
  if (!args.empty() && args.front() == "history") {
    return runHistoryCommand(args.subspan(1), givenOut, err);
  }
  // With --events -, standard output carries the events and the log goes to
  // standard error.
  std::ostream* logStream = &givenOut;
  CalOptions options;
  try {
    options = parseOptions(args);
  } catch (const UsageError& error) {
    err << "quorin-cal: " << error.what() << "\nTry 'quorin-cal --help'.\n";
    return kExitUsage;
  }
  if (options.help) {
    givenOut << helpText();
    return kExitCompleted;
  }
  if (options.version) {
    givenOut << "quorin-cal " << quorinVersion() << '\n';
    return kExitCompleted;
  }
  if (options.list) return listStation(options, givenOut, err);
  if (options.eventsFile == "-") logStream = &err;
  std::ostream& out = *logStream;

  std::optional<WorkingFolderLock> folder;
  OpenedLibrary opened;
  PreparedRun prepared;
  try {
    prepared = readiedRun(options, givenOut, errIsTerminal, folder, opened);
  } catch (const std::exception& error) {
    // These texts carry the paths as they were given, already UTF-8.
    err << "quorin-cal: " << error.what() << systemReason(std::current_exception()) << '\n';
    return statusBeforeRun(options, std::current_exception());
  }
  // Said first, so that nobody takes a simulated calibration for a real one.
  if (!opened.notice.empty()) out << opened.notice << std::endl;
  SystemClock clock;
  return runCalibration(options, *opened.library, clock, localeDecimalSeparator(), out, err,
                        interruptRequested, std::move(prepared));
}

}  // namespace quorin::cli
