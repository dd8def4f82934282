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
#include "cli/observed_library.h"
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

// The system's account of a file that could not be written ("No space left
// on device"), after the program's own text, which stays as the window shows it.
std::string systemReason(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const FileError& fileError) {
    // "Stream write error: Cal3.txt: File too large"
    std::string file = fileError.file().empty() ? "" : ": " + fileError.file();
    if (!fileError.reason().empty()) return file + ": " + fileError.reason();
    return file;
  } catch (...) {
  }
  return "";
}

// Whether the run ended because another process holds one of its boards.
bool boardInUse(const RunResult& result) {
  try {
    if (result.error) std::rethrow_exception(result.error);
  } catch (const BoardInUseError&) {
    return true;
  } catch (...) {
  }
  return false;
}

// Why the run is no success, for standard error; empty when it is one.
std::string failureReason(const RunResult& result, const ProgramState& state,
                          const CalOptions& options) {
  switch (result.outcome) {
    case RunOutcome::Completed:
      break;
    case RunOutcome::Aborted: {
      const bool noReference = state.boards.AIDevice == -1;
      const bool noTarget = state.boards.AODevice == -1;
      const char* missing = noReference && noTarget ? "no reference board and no target board"
                            : noReference           ? "no reference board"
                                                    : "no target board";
      return std::string("Aborted: ") + missing + " was found.";
    }
    case RunOutcome::NoRange:
      return "No range was chosen: the run ended after discovery, nothing calibrated.";
    case RunOutcome::Stopped:
    case RunOutcome::UploadsFailed:
    case RunOutcome::Interrupted:
    case RunOutcome::InterruptedAfterUpload:
      return Windows1252ToUtf8(result.message) + systemReason(result.error);
  }
  // Channels named on the command line that this target does not have were
  // not calibrated, whatever happened to the others.
  std::array<bool, 16> missing{};
  bool anyMissing = false;
  for (std::int32_t ch = std::max(state.boards.AOChannels, 0); ch < 16; ++ch) {
    const auto k = static_cast<std::size_t>(ch);
    missing[k] = options.channelsNamed && options.channels[k];
    anyMissing = anyMissing || missing[k];
  }
  if (!anyMissing) return "";
  const bool one = std::count(missing.begin(), missing.end(), true) == 1;
  return (one ? "Channel " : "Channels ") + ChannelListText(missing) + (one ? " is" : " are") +
         " not on this " + std::to_string(state.boards.AOChannels) + "-channel target.";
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

// Why the verification judged nothing, for standard error: the channels with
// a code left unmeasured and the first failed call; empty when every
// selected channel was measured at every code.
std::string notVerifiedReason(const std::vector<ChannelVerification>& channels) {
  std::array<bool, 16> unverified{};
  const VerifyPoint* first = nullptr;
  for (const auto& channel : channels) {
    if (!channel.selected || channel.complete()) continue;
    unverified[static_cast<std::size_t>(channel.channel)] = true;
    if (!first) first = channel.firstUnmeasured();
  }
  if (!first) return "";
  const bool one = std::count(unverified.begin(), unverified.end(), true) == 1;
  return (one ? "Channel " : "Channels ") + ChannelListText(unverified) + (one ? " was" : " were") +
         " not verified: " + first->failure + " at code " + std::to_string(first->code) +
         "; no reading was taken there.";
}

// The channels of a --tolerance that fail it, for standard error; empty when
// every one passes.
std::string toleranceReason(const std::vector<ChannelVerification>& channels, double tolerance) {
  std::array<bool, 16> failed{};
  const ChannelVerification* first = nullptr;
  for (const auto& channel : channels) {
    if (channel.selected && std::string(toleranceVerdict(channel, tolerance)) == "fail") {
      failed[static_cast<std::size_t>(channel.channel)] = true;
      if (!first) first = &channel;
    }
  }
  if (!first) return "";
  const bool one = std::count(failed.begin(), failed.end(), true) == 1;
  char detail[160];
  const VerifyPoint& worst = first->worstPoint();
  std::snprintf(detail, sizeof detail, "as left %.2f counts at code %u", worst.error, worst.code);
  char limit[32];
  std::snprintf(limit, sizeof limit, "%g", tolerance);
  return (one ? "Channel " : "Channels ") + ChannelListText(failed) + (one ? " is" : " are") +
         " outside the tolerance of " + limit + " counts (" +
         (one ? "" : "channel " + std::to_string(first->channel) + ": ") + detail + ").";
}

// The line under the verification table that sums up a --tolerance.
std::string toleranceSummary(const std::vector<ChannelVerification>& channels, double tolerance) {
  std::array<bool, 16> failed{};
  std::array<bool, 16> unverified{};
  int passed = 0;
  for (const auto& channel : channels) {
    if (!channel.selected) continue;
    const std::string verdict = toleranceVerdict(channel, tolerance);
    if (verdict == "pass") {
      ++passed;
    } else if (verdict == "fail") {
      failed[static_cast<std::size_t>(channel.channel)] = true;
    } else {
      unverified[static_cast<std::size_t>(channel.channel)] = true;
    }
  }
  char limit[32];
  std::snprintf(limit, sizeof limit, "%g", tolerance);
  std::string line = std::string("Tolerance ") + limit + " counts on the largest as-left error: ";
  const auto failures = std::count(failed.begin(), failed.end(), true);
  if (failures > 0) {
    line += (failures == 1 ? "channel " : "channels ") + ChannelListText(failed) +
            (failures == 1 ? " fails" : " fail") + ", ";
  }
  const auto unverifiedCount = std::count(unverified.begin(), unverified.end(), true);
  if (unverifiedCount > 0) {
    line += (unverifiedCount == 1 ? "channel " : "channels ") + ChannelListText(unverified) +
            (unverifiedCount == 1 ? " is" : " are") + " not verified, ";
  }
  return line + std::to_string(passed) + (passed == 1 ? " channel passes.\n" : " channels pass.\n");
}

std::string countsText(double counts) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", counts);
  return text;
}

// The line under the verification table that sums up a guarded decision.
std::string guardedSummary(const Conformity& conformity, double tolerance) {
  char limit[32];
  std::snprintf(limit, sizeof limit, "%g", tolerance);
  std::string line = std::string("Guarded acceptance, tolerance ") + limit +
                     " counts less the expanded uncertainty: ";
  if (!conformity.run) return line + "not every channel could be judged.\n";
  line += decisionName(*conformity.run);
  if (!conformity.failedChannels.empty()) line += "; fail: " + conformity.failedChannels;
  if (!conformity.indeterminateChannels.empty()) {
    line += "; indeterminate: " + conformity.indeterminateChannels;
  }
  return line + ".\n";
}

// Why a guarded decision is no pass, for standard error; empty for a pass.
std::string guardedReason(const Conformity& conformity, double tolerance) {
  char limit[32];
  std::snprintf(limit, sizeof limit, "%g", tolerance);
  if (!conformity.failedChannels.empty()) {
    return "Channels " + conformity.failedChannels + " fail the tolerance of " + limit +
           " counts by more than their uncertainty (guarded acceptance).";
  }
  if (!conformity.indeterminateChannels.empty()) {
    return "Channels " + conformity.indeterminateChannels +
           " are indeterminate against the tolerance of " + std::string(limit) +
           " counts: their error is within their uncertainty of it (guarded acceptance).";
  }
  return "";
}

// What a certificate states beside the report: the options' identity and
// conditions, else the station profile's.
CertificateInputs certificateInputsFor(const CalOptions& options, const StationProfile* station,
                                       const std::optional<CertificateNumber>& number) {
  const auto orProfile = [&](const auto& given, const auto& profileValue) {
    return given ? given : station ? profileValue : std::nullopt;
  };
  std::optional<Tolerance> tolerance = options.toleranceGiven;
  if (!tolerance && options.tolerance) {
    tolerance =
        Tolerance{*options.tolerance, ToleranceUnit::Counts, countsText(*options.tolerance)};
  }
  return {
      .profile = station,
      .rule = options.decision.value_or(DecisionRule::Simple),
      .tolerance = tolerance,
      .number = number ? std::optional<std::string>(number->text) : std::nullopt,
      .issued = todayUtc(),
      .serial = options.serial,
      .customer = options.customer,
      .operatorName =
          orProfile(options.operatorName, station ? station->operatorName : std::nullopt),
      .temperatureCelsius = orProfile(options.temperatureCelsius,
                                      station ? station->temperatureCelsius : std::nullopt),
      .humidityPercent =
          orProfile(options.humidityPercent, station ? station->humidityPercent : std::nullopt),
      .overdueAllowed = options.allowOverdueReference,
  };
}

// What the run's end is judged on.
struct RunEndInputs {
  const RunResult& result;
  const ProgramState& state;
  const CalOptions& effective;
  std::optional<double> tolerance;  // counts
  const std::vector<ChannelVerification>& verification;
  bool verificationInterrupted = false;
  std::optional<Conformity> guarded;  // the judgement under guarded acceptance
};

// How the run ended, said alike by the exit status, standard error and the
// report's outcome and error.
struct RunEnd {
  std::string outcome;
  std::string reason;  // empty: nothing to say on standard error
  int status = kExitCompleted;
};

RunEnd runEnd(const RunEndInputs& in) {
  const RunResult& result = in.result;
  RunEnd end{outcomeName(result.outcome), failureReason(result, in.state, in.effective),
             kExitCompleted};
  end.status = end.reason.empty() ? kExitCompleted : kExitEndedEarly;
  if (result.outcome == RunOutcome::Interrupted ||
      result.outcome == RunOutcome::InterruptedAfterUpload) {
    end.status = kExitInterrupted;
  } else if (boardInUse(result)) {
    end.status = kExitUsage;  // found before any call that changes a board
  } else if (result.interruptedAfterUpload) {
    // A failed upload, and an interrupt that waited for the uploads.
    end.outcome = outcomeName(RunOutcome::InterruptedAfterUpload);
    end.status = kExitInterrupted;
  } else if (result.completed() && !end.reason.empty()) {
    end.outcome = "channels missing";
  } else if (result.completed() && in.verificationInterrupted) {
    end.outcome = outcomeName(RunOutcome::InterruptedAfterUpload);
    end.reason =
        "Interrupted after upload: the verification was cut short; the outputs were not "
        "verified.";
    end.status = kExitInterrupted;
  } else if (result.completed() && !in.verification.empty()) {
    end.reason = notVerifiedReason(in.verification);
    end.outcome = "not verified";
    if (end.reason.empty() && in.tolerance && in.guarded) {
      end.reason = guardedReason(*in.guarded, *in.tolerance);
      end.outcome =
          in.guarded->run == Decision::Indeterminate ? "indeterminate" : "out of tolerance";
    } else if (end.reason.empty() && in.tolerance) {
      end.reason = toleranceReason(in.verification, *in.tolerance);
      end.outcome = "out of tolerance";
    }
    if (end.reason.empty()) end.outcome = outcomeName(result.outcome);
    if (!end.reason.empty()) {
      end.status = end.outcome == "indeterminate" ? kExitIndeterminate : kExitEndedEarly;
    }
  }
  return end;
}

}  // namespace

CertificateNumber certificateNumberFor(const std::string& recordFolder,
                                       const StationProfile& station, const CalendarDate& today) {
  std::error_code error;
  std::filesystem::path records =
      std::filesystem::absolute(std::filesystem::path(recordFolder), error).parent_path();
  if (error || records.empty()) records = ".";
  try {
    return takeCertificateNumber(records, station.stationId, today);
  } catch (const CertificateNumberError& failure) {
    throw StationError(failure.what());
  }
}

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

int runCalibration(const CalOptions& givenOptions, DeviceLibrary& library, Clock& clock,
                   char decimalSeparator, std::ostream& out, std::ostream& err,
                   const std::function<bool()>& interruptRequested,
                   std::optional<PreparedRun> prepared) {
  CalOptions options = givenOptions;
  const auto started = std::chrono::system_clock::now();
  if (!prepared) {
    try {
      prepared = prepareRun(options);
    } catch (const std::exception& error) {
      err << "quorin-cal: " << error.what() << std::endl;
      return kExitUsage;
    }
  }
  const std::optional<std::string>& report = prepared->report;
  const std::optional<RecordSource>& restore = prepared->restore;
  const std::optional<RecordFolder>& record = prepared->record;
  DeviceDescription device =
      prepared->device ? *prepared->device : describeDevice(options.library, "");
  // Whatever the options said, a record never takes a simulation for boards,
  // and its log says so first: the bench in process, or loaded as a library
  // by any path, which answers a query of its own.
  if (!device.simulated() && dynamic_cast<const sim::SimulatedBench*>(&library)) {
    device = describeDevice({DeviceLibraryChoice::Kind::SimulatedBench, ""}, "");
  } else if (!device.simulated() && isSimulatedBench(library)) {
    device.simulatedLibrary = true;
  }
  if (device.simulated() && device.notice.empty()) {
    device.notice = "Simulated bench in use: no real boards are connected.";
  }

  // A restore works on the range and ground offset its tables were made on,
  // and on the channels they were made for.
  CalOptions effective = options;
  std::optional<TableLoads> loads;
  if (restore) {
    effective.range = restore->range;
    effective.offset = restore->offset;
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

  if (loads) effective.channels = LoadedChannels(*loads);
  // A tolerance in mV or % of span, in counts of the range the run works on.
  if (options.toleranceGiven) {
    const auto span = rangeSpanVolts(effective.range);
    options.tolerance =
        span ? std::optional<double>(options.toleranceGiven->counts(*span)) : std::nullopt;
    effective.tolerance = options.tolerance;
  }
  const bool forCertificate = certificateOptionsGiven(options);
  const StationProfile* station = prepared->station ? &*prepared->station : nullptr;
  const std::string offset = offsetForLocale(effective.offset, decimalSeparator);
  ConsoleWindow window(out,
                       RunInputs{effective.range, offset, effective.channels, decimalSeparator});
  ObservedLibrary observed(library);
  ProgramState state;
  state.TicksPerMs = clock.performanceFrequency() / 1000;
  state.InterChannelDelay = options.delayMs;

  // Everything said after the log, kept for the record's log.
  std::string printed;
  std::string complaints;
  const auto complain = [&](const std::string& line) {
    err << line << std::endl;
    complaints += line + '\n';
  };

  RunServices services{observed, window, clock, {}, interruptRequested};
  // Boards reached through a device library may be driven by another
  // process too; a simulated bench is this process's own.
  if (dynamic_cast<const SharedDeviceLibrary*>(&library) != nullptr) {
    services.holdBoards = [folder = boardLockFolder()](const BoardSelection& boards) {
      return holdBoards(boards, folder);
    };
  }
  const CurveMeasurement measurement{options.points, options.scans, options.maxDrift};
  services.measurement = measurement;
  services.interruptDeferred = [&] {
    complain("Interrupt: the uploads finish first; the run then ends.");
  };
  // Each correction file as this run wrote and uploaded it, kept from the
  // write: its fingerprint for the report, its bytes straight into the record.
  std::array<std::optional<std::string>, 16> sha256;
  std::array<bool, 16> kept{};
  std::string recordFailure;
  const bool documented = report || record || forCertificate || prepared->history;
  if (documented) {
    services.calFileWritten = [&](int channel, std::string_view bytes) {
      const auto ch = static_cast<std::size_t>(channel);
      sha256[ch] = sha256Hex(bytes);
      if (!record || !recordFailure.empty()) return;
      try {
        record->write(CalFileName(channel), bytes);
        kept[ch] = true;
      } catch (const std::exception& error) {
        recordFailure = error.what();
      }
    };
  }
  std::optional<std::vector<ChannelMeasurement>> asFound;
  std::vector<std::string> asFoundProblems;
  if (options.asFound) {
    services.beforeIdentityLoads = [&](const ProgramState& configured) {
      measureAsFound(observed, configured, window.runInputs().channelChecked, clock, window,
                     asFound, asFoundProblems);
    };
  }
  RunFollowers followers(options, prepared->events, prepared->progress, err, clock);
  followers.attach(services, window, observed, modeName(options), device.simulated());
  RunResult result = loads ? LoadTables(state, services, *loads) : GoButtonClick(state, services);
  // What a run stopped by an interrupt leaves of its own goes with it.
  if (result.outcome == RunOutcome::Interrupted) removeOwnTemporaryFiles();
  if (restore) {
    for (const auto& table : restore->tables) {
      const auto ch = static_cast<std::size_t>(table.channel);
      if (result.uploadStatuses[ch]) result.files[ch] = table.name;
    }
  }

  std::vector<ChannelVerification> verification;
  std::vector<std::string> problems;
  bool verificationInterrupted = false;
  const bool guarded = options.decision == DecisionRule::Guarded;
  if (options.verify && result.completed()) {
    // An interrupt now cuts the measurement short: the tables are in.
    const auto stop = [&] {
      return verificationInterrupted =
                 verificationInterrupted || (interruptRequested && interruptRequested());
    };
    followers.phase("verify");
    verification = verifyOutputs(observed, state, result, clock, kVerifyScans, problems,
                                 asFound ? &*asFound : nullptr, measurement, stop);
    followers.finishProgress();
    const AsFoundSource source = asFound ? AsFoundSource::Measured
                                 : loads ? AsFoundSource::None
                                         : AsFoundSource::RunReadings;
    // A guarded decision is summed up below, once the uncertainties are known.
    printed = '\n' + verificationTable(verification, state.range, source,
                                       guarded ? std::nullopt : options.tolerance);
    if (options.tolerance && !guarded) {
      printed += toleranceSummary(verification, *options.tolerance);
    }
    out << printed << std::flush;
    for (const auto& problem : problems) complain("verification: " + problem);
  }

  // A restore's files are the record's, checked before they were loaded.
  std::array<std::optional<std::string>, 16> tables;
  if (restore) {
    for (const auto& table : restore->tables) {
      const auto ch = static_cast<std::size_t>(table.channel);
      if (!result.files[ch]) continue;
      tables[ch] = table.bytes;
      sha256[ch] = sha256Hex(table.bytes);
    }
  }
  followers.finishProgress();
  // As the run converted it; none when it did not convert (the run said why).
  const std::optional<double> offsetVolts = result.groundOffsetVolts;
  const CertificateInputs certificateInputs =
      certificateInputsFor(options, station, prepared->certificate);
  std::vector<std::string> log;
  const auto reportFor = [&](const std::string& outcome, const std::string& error) {
    log.clear();
    for (const auto& line : window.log()) log.push_back(Windows1252ToUtf8(line));
    const ReportInputs inputs{
        .options = effective,
        .mode = modeName(options),
        .started = started,
        .ended = std::chrono::system_clock::now(),
        .host = hostName(),
        .device = device,
        .offsetUsed = Windows1252ToUtf8(offset),
        .offsetVolts = offsetVolts,
        .state = state,
        .boards = {observed.productId(state.boards.AIDevice),
                   observed.productId(state.boards.AODevice)},
        .result = result,
        .log = log,
        .outcome = outcome,
        .error = error,
        .asFound = asFound ? &*asFound : nullptr,
        .asLeft = verification.empty() ? nullptr : &verification,
        .asFoundProblems = asFoundProblems,
        .verificationProblems = problems,
        .sha256 = sha256,
        .restoredFrom =
            restore ? std::optional<std::string>(restore->folder.string()) : std::nullopt,
        .restoredRunStarted = restore ? std::optional<std::string>(restore->started) : std::nullopt,
        .measurement = measurement,
        .restoredRunOutcome = restore ? restore->outcome : "",
        .restoreForcedBecause = restore ? restore->forcedBecause : "",
    };
    auto document = reportDocument(inputs);
    if (forCertificate) addCertificateItems(document, certificateInputs);
    return document;
  };

  // What a certificate states: the uncertainty of every point and the
  // judgement of every channel under the stated rule.
  std::optional<Conformity> conformity;
  if (forCertificate) {
    nlohmann::ordered_json judged = reportFor("", "");
    conformity = addCertificateItems(judged, certificateInputs);
    std::string said;
    if (!station) said += std::string(kNoUncertaintyStatement) + '\n';
    if (!verification.empty() && guarded && options.tolerance) {
      said += guardedSummary(*conformity, *options.tolerance);
    }
    printed += said;
    out << said << std::flush;
  }

  if (options.eventsFile) followers.judged(reportFor("", ""));
  RunEnd end = runEnd({.result = result,
                       .state = state,
                       .effective = effective,
                       .tolerance = options.tolerance,
                       .verification = verification,
                       .verificationInterrupted = verificationInterrupted,
                       .guarded = guarded ? conformity : std::nullopt});
  // The log is part of the record: a log that did not reach its reader (a
  // full disk, a closed pipe) is no success, and the report says so too.
  const char* const logLost = "quorin-cal: the log could not be written to standard output";
  out.flush();
  if (!out && end.reason.empty()) {
    end = {outcomeName(RunOutcome::Stopped), logLost, kExitEndedEarly};
  }
  const char* const eventsLost = "quorin-cal: the event stream could not be written";
  if (!followers.good() && end.reason.empty()) {
    end = {outcomeName(RunOutcome::Stopped), eventsLost, kExitEndedEarly};
  }
  if (options.targetDevice && result.outcome == RunOutcome::Aborted &&
      state.boards.AODevice == -1) {
    end.reason = missingTargetReason(*options.targetDevice, state.boards, observed);
  }
  if (!end.reason.empty()) complain(end.reason);
  if (!out && end.reason != logLost) complain(logLost);

  int status = end.status;
  bool outputLost = !out || !followers.good();
  std::optional<nlohmann::ordered_json> document;
  if (report || record || prepared->history) document = reportFor(end.outcome, end.reason);
  if (report || record) {
    const std::string json = document->dump(2) + '\n';
    try {
      // Made only now, so that no run leaves a temporary of it behind
      // before it has anything to write; on the disk before success is said.
      if (report) PendingFile(*report, {.flushToDisk = true}).commit(json);
      if (record) {
        // The report comes last: a record folder with a report is whole.
        if (!recordFailure.empty()) throw FileError(recordFailure);
        for (std::size_t ch = 0; ch < 16; ++ch) {
          if (tables[ch] && !kept[ch]) record->write(*result.files[ch], *tables[ch]);
        }
        std::string transcript = device.notice.empty() ? "" : device.notice + '\n';
        for (const auto& line : log) transcript += line + '\n';
        record->write(kRecordLog, transcript + printed + complaints);
        record->write(
            kRecordCertificate,
            certificateHtml(*document, asFoundOverTime(prepared->history, *document, err)));
        record->write(kRecordReport, json);
        record->flushName();
      }
    } catch (const std::exception& error) {
      // The one end the report cannot tell: its own, or its record's, write.
      err << "quorin-cal: " << error.what() << std::endl;
      if (status == kExitCompleted) status = kExitEndedEarly;
      outputLost = true;
    }
  }
  // After the record, which a history that cannot be written leaves whole.
  if (prepared->history) {
    const std::string failure =
        storeRunInHistory(*prepared->history, *document, options.recordFolder);
    if (!failure.empty()) {
      err << "quorin-cal: the run was not stored in the history: " << failure << std::endl;
      if (status == kExitCompleted) status = kExitHistoryNotStored;
      outputLost = true;
    }
  }
  return followers.end({.status = status,
                        .outcome = end.outcome,
                        .result = result,
                        .asFoundProblems = asFoundProblems,
                        .verificationProblems = problems,
                        .outputLost = outputLost},
                       end.reason);
}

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

  // Everything that can be checked without the boards is checked first. One
  // run per folder: a second one stops here and touches nothing; what runs
  // killed while saving left is removed. The record folder is made last, so
  // that nothing else can leave it empty.
  std::optional<WorkingFolderLock> folder;
  PreparedRun prepared;
  OpenedLibrary opened;
  try {
    // A profile that cannot be used, or an overdue reference, touches nothing.
    const CalendarDate today = todayUtc();
    std::optional<StationProfile> station = stationForRun(options, today);
    folder.emplace();
    removeStaleTemporaryFiles(*folder);
    removeStaleOutputTemporaries(options);
    prepared = prepareRun(options, false);
    prepared.station = std::move(station);
    prepared.progress = errIsTerminal && !options.quiet && options.eventsFile != "-";
    opened = openDeviceLibrary(options.library);
    prepared.device = describeDevice(options.library, opened.notice);
    if (options.recordFolder) {
      if (prepared.station && !std::filesystem::exists(*options.recordFolder)) {
        prepared.certificate =
            certificateNumberFor(*options.recordFolder, *prepared.station, today);
      }
      prepared.record.emplace(*options.recordFolder);
    }
    // The stream's file is made last, with the record: nothing refused leaves one behind.
    if (options.eventsFile) {
      prepared.events = *options.eventsFile == "-" ? std::make_shared<EventStream>(givenOut)
                                                   : EventStream::toFile(*options.eventsFile);
    }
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
