/*
 * Turns one run's outcome, verification and certificate options into what the terminal says, the
 * JSON report and the files of a record folder. A RunRecord is built from the request, the device
 * library and an optional folder. attach hooks it into the run's services, so that each uploaded
 * correction file is fingerprinted and kept as it is written, and the as-found outputs are
 * measured before identity tables load. After the run, verify measures the as-left outputs,
 * keepRestoredTables fingerprints restored tables, judge applies the certificate's decision, end
 * names how the run ended, and report and writeRecord produce the document and the folder's files.
 * The text said by verify and judge builds up in said_ for the log.
 */
#include "record/run_record.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "engine/cal_file.h"
#include "engine/errors.h"
#include "engine/text_encoding.h"
#include "record/as_found.h"
#include "record/certificate.h"
#include "record/sha256.h"
#include "sim/library_choice.h"
#include "sim/simulated_bench.h"

namespace quorin::record {

namespace {

// A tolerance or an error in counts as the terminal shows it ("2", "0.25").
std::string countsText(double counts) {
  // %g drops trailing zeros, so 2.0 prints "2" and 0.25 prints "0.25"; 32 bytes hold anything %g
  // writes for a double.
  char text[32];
  std::snprintf(text, sizeof text, "%g", counts);
  return text;
}

// "Channel 3 is" or "Channels 3, 7 are": `channels` with its verb.
std::string channelsWith(const std::array<bool, 16>& channels, const char* one,
                         const char* several) {
  // Exactly one set channel takes the singular words; any other count, zero included, takes the
  // plural.
  const bool single = std::count(channels.begin(), channels.end(), true) == 1;
  return (single ? "Channel " : "Channels ") + ChannelListText(channels) + " " +
         (single ? one : several);
}

// Why the run is no success; empty when it is one.
std::string failureReason(const RunResult& result, const ProgramState& state,
                          const CalOptions& options) {
  // Only Completed falls through to the check for missing channels; every other outcome returns
  // its own reason at once.
  switch (result.outcome) {
    case RunOutcome::Completed:
      break;
    case RunOutcome::Aborted: {
      // A device index of -1 marks a board that discovery did not find.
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
      // The run's message is Windows-1252 and is converted first; systemReason appends the file
      // and reason of a FileError, or nothing.
      return Windows1252ToUtf8(result.message) + systemReason(result.error);
  }
  // Channels named one by one that this target does not have were not
  // calibrated, whatever happened to the others.
  std::array<bool, 16> missing{};
  // Channels from the target's channel count up to 15 are absent on it, and a negative count is
  // clamped to 0 so that all 16 are checked. They count only when the channels were named one by
  // one: for an 8-channel target with "0-15", channels 8 to 15 are marked missing, while "all"
  // marks none.
  for (std::int32_t ch = std::max(state.boards.AOChannels, 0); ch < 16; ++ch) {
    const auto k = static_cast<std::size_t>(ch);
    missing[k] = options.channelsNamed && options.channels[k];
  }
  if (std::none_of(missing.begin(), missing.end(), [](bool m) { return m; })) return "";
  return channelsWith(missing, "is", "are") + " not on this " +
         std::to_string(state.boards.AOChannels) + "-channel target.";
}

// Why the verification judged nothing: the channels with a code left
// unmeasured and the first failed call; empty when every selected channel
// was measured at every code.
std::string notVerifiedReason(const std::vector<ChannelVerification>& channels) {
  std::array<bool, 16> unverified{};
  const VerifyPoint* first = nullptr;
  for (const auto& channel : channels) {
    // Unselected channels and channels measured at every code are skipped; the first unmeasured
    // point of the first incomplete channel supplies the failure text and the code that are
    // quoted.
    if (!channel.selected || channel.complete()) continue;
    unverified[static_cast<std::size_t>(channel.channel)] = true;
    if (!first) first = channel.firstUnmeasured();
  }
  // first stays null only when no selected channel was incomplete, an empty list included.
  if (!first) return "";
  return channelsWith(unverified, "was", "were") + " not verified: " + first->failure +
         " at code " + std::to_string(first->code) + "; no reading was taken there.";
}

// The channels that fail a tolerance; empty when every one passes.
std::string toleranceReason(const std::vector<ChannelVerification>& channels, double tolerance) {
  std::array<bool, 16> failed{};
  const ChannelVerification* first = nullptr;
  for (const auto& channel : channels) {
    // toleranceVerdict returns text and only "fail" counts here, so an unverified channel is never
    // reported as out of tolerance.
    if (channel.selected && std::string(toleranceVerdict(channel, tolerance)) == "fail") {
      failed[static_cast<std::size_t>(channel.channel)] = true;
      if (!first) first = &channel;
    }
  }
  if (!first) return "";
  // With several failures the detail is prefixed with the first failing channel's number, because
  // the worst point quoted belongs to that channel alone.
  const bool one = std::count(failed.begin(), failed.end(), true) == 1;
  char detail[160];
  const VerifyPoint& worst = first->worstPoint();
  // For example, a worst error of 3.456 at code 4095 gives "as left 3.46 counts at code 4095".
  std::snprintf(detail, sizeof detail, "as left %.2f counts at code %u", worst.error, worst.code);
  return channelsWith(failed, "is", "are") + " outside the tolerance of " + countsText(tolerance) +
         " counts (" + (one ? "" : "channel " + std::to_string(first->channel) + ": ") + detail +
         ").";
}

// The line under the verification table that sums up a tolerance.
std::string toleranceSummary(const std::vector<ChannelVerification>& channels, double tolerance) {
  std::array<bool, 16> failed{};
  std::array<bool, 16> unverified{};
  int passed = 0;
  for (const auto& channel : channels) {
    if (!channel.selected) continue;
    // Any verdict other than "pass" or "fail" counts the channel as not verified.
    const std::string verdict = toleranceVerdict(channel, tolerance);
    if (verdict == "pass") {
      ++passed;
    } else if (verdict == "fail") {
      failed[static_cast<std::size_t>(channel.channel)] = true;
    } else {
      unverified[static_cast<std::size_t>(channel.channel)] = true;
    }
  }
  // Failures come first, then unverified channels, then the pass count, which is always stated,
  // even as "0 channels pass".
  std::string line =
      "Tolerance " + countsText(tolerance) + " counts on the largest as-left error: ";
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

// The line under the verification table that sums up a guarded decision.
std::string guardedSummary(const Conformity& conformity, double tolerance) {
  std::string line = "Guarded acceptance, tolerance " + countsText(tolerance) +
                     " counts less the expanded uncertainty: ";
  // With no run decision, no channel lists are given, only that some channel could not be judged.
  if (!conformity.run) return line + "not every channel could be judged.\n";
  line += decisionName(*conformity.run);
  if (!conformity.failedChannels.empty()) line += "; fail: " + conformity.failedChannels;
  if (!conformity.indeterminateChannels.empty()) {
    line += "; indeterminate: " + conformity.indeterminateChannels;
  }
  return line + ".\n";
}

// Why a guarded decision is no pass; empty for a pass.
std::string guardedReason(const Conformity& conformity, double tolerance) {
  const std::string limit = countsText(tolerance);
  // Failed channels take precedence over indeterminate ones; when both lists are empty the
  // decision is a pass and the reason is empty.
  if (!conformity.failedChannels.empty()) {
    return "Channels " + conformity.failedChannels + " fail the tolerance of " + limit +
           " counts by more than their uncertainty (guarded acceptance).";
  }
  if (!conformity.indeterminateChannels.empty()) {
    return "Channels " + conformity.indeterminateChannels +
           " are indeterminate against the tolerance of " + limit +
           " counts: their error is within their uncertainty of it (guarded acceptance).";
  }
  return "";
}

// What a certificate states beside the report: the options' identity and
// conditions, else the station profile's.
CertificateInputs certificateInputsFor(const CalOptions& options, const StationProfile* station,
                                       const std::optional<CertificateNumber>& number) {
  // Operator, temperature and humidity each come from the option when given, else from the station
  // profile when there is one, else none.
  const auto orProfile = [&](const auto& given, const auto& profileValue) {
    return given ? given : station ? profileValue : std::nullopt;
  };
  // A tolerance given in counts is stored only as a number, so it is rebuilt as a Tolerance in
  // counts, with its terminal text, for the certificate.
  std::optional<Tolerance> tolerance = options.toleranceGiven;
  if (!tolerance && options.tolerance) {
    tolerance =
        Tolerance{*options.tolerance, ToleranceUnit::Counts, countsText(*options.tolerance)};
  }
  // Serial and customer are taken from the options only, with no fallback to the profile.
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

}  // namespace

// Rethrowing is the way to inspect an exception_ptr. A null pointer gives "", and so does any
// exception other than FileError. For example, file "Cal3.txt" with reason "File too large" gives
// ": Cal3.txt: File too large", which is appended straight after the run's message.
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

// Returns none when no station option was given. A profile that cannot be loaded becomes a
// UsageError, and an overdue reference stops the run with a StationError unless
// --allow-overdue-reference was given.
std::optional<StationProfile> stationForRun(const CalOptions& options, const CalendarDate& today) {
  if (!options.stationFile && !options.stationDefault) return std::nullopt;
  const std::filesystem::path file = options.stationFile
                                         ? std::filesystem::path(*options.stationFile)
                                         : defaultStationProfilePath();
  StationProfile station;
  try {
    station = loadStationProfile(file);
  } catch (const StationProfileError& error) {
    throw UsageError(error.what());
  }
  const ReferenceStandard& reference = station.reference;
  if (referenceOverdue(reference, today) && !options.allowOverdueReference) {
    throw StationError("The reference " + reference.model + " (serial " + reference.serial +
                       ") was due for calibration on " + reference.due.text() +
                       ": nothing was calibrated (--allow-overdue-reference runs anyway, and the "
                       "certificate says so).");
  }
  return station;
}

// The number is taken in the parent directory of the record folder. When the absolute path cannot
// be formed or has no parent, the current directory is used instead.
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

// This depends on the effective range: a range with no span in volts, such as -1, leaves the
// tolerance unset. Both option sets get the same value, because the report and failureReason read
// the effective options while judge and end read the requested ones.
void toleranceInCounts(CalOptions& options, CalOptions& effective) {
  if (!options.toleranceGiven) return;
  const auto span = rangeSpanVolts(effective.range);
  options.tolerance =
      span ? std::optional<double>(options.toleranceGiven->counts(*span)) : std::nullopt;
  effective.tolerance = options.tolerance;
}

DeviceDescription recordedDevice(DeviceDescription device, const DeviceLibrary& library) {
  // The bench in process, or loaded as a library by any path, which answers
  // a query of its own.
  if (!device.simulated() && dynamic_cast<const sim::SimulatedBench*>(&library)) {
    device = describeDevice({DeviceLibraryChoice::Kind::SimulatedBench, ""}, "");
  } else if (!device.simulated() && isSimulatedBench(library)) {
    device.simulatedLibrary = true;
  }
  // Every description that is simulated leaves with a notice, so writeRecord's log transcript
  // opens with it.
  if (device.simulated() && device.notice.empty()) {
    device.notice = "Simulated bench in use: no real boards are connected.";
  }
  return device;
}

RunRecord::RunRecord(RecordRequest request, DeviceLibrary& library, const RecordFolder* folder)
    : request_(std::move(request)), observed_(library), folder_(folder) {}

// --points, --scans and --max-drift as one value, given to the run's services, to verifyOutputs
// and to the report.
CurveMeasurement RunRecord::measurement() const {
  const CalOptions& options = request_.options;
  return {options.points, options.scans, options.maxDrift};
}

void RunRecord::attach(RunServices& services, RunWindow& window, Clock& clock) {
  services.measurement = measurement();
  // Each correction file as this run wrote and uploaded it, kept from the
  // write: its fingerprint for the report, its bytes straight into the record.
  if (request_.fingerprinted) {
    services.calFileWritten = [this](int channel, std::string_view bytes) {
      const auto ch = static_cast<std::size_t>(channel);
      sha256_[ch] = sha256Hex(bytes);
      // The fingerprint is taken even when there is no folder. The bytes are written only while no
      // earlier write has failed, and kept_ marks the channel so that writeRecord does not write
      // it again. A failure is remembered rather than thrown inside the run, and writeRecord
      // raises it.
      if (!folder_ || !recordFailure_.empty()) return;
      try {
        folder_->write(CalFileName(channel), bytes);
        kept_[ch] = true;
      } catch (const std::exception& error) {
        recordFailure_ = error.what();
      }
    };
  }
  if (request_.options.asFound) {
    // The results and problems land in asFound_ and asFoundProblems_; verify later compares
    // against them, and the report records them.
    services.beforeIdentityLoads = [this, &window, &clock](const ProgramState& configured) {
      measureAsFound(observed_, configured, window.runInputs().channelChecked, clock, window,
                     asFound_, asFoundProblems_);
    };
  }
}

std::string RunRecord::verify(const ProgramState& state, const RunResult& result, Clock& clock,
                              const std::function<bool()>& interrupted) {
  const CalOptions& options = request_.options;
  // Once an interrupt is seen the flag stays set, so every later check made by verifyOutputs also
  // stops, and end reports the verification as cut short.
  const auto stop = [&] {
    return verificationInterrupted_ = verificationInterrupted_ || (interrupted && interrupted());
  };
  verification_ =
      verifyOutputs(observed_, state, result, clock, kVerifyScans, verificationProblems_,
                    asFound_ ? &*asFound_ : nullptr, measurement(), stop);
  // As-found values come from the measurement when one was taken; otherwise a calibration run
  // supplies its own readings, and restore or identity runs have none.
  const AsFoundSource source = asFound_                         ? AsFoundSource::Measured
                               : request_.mode != "calibration" ? AsFoundSource::None
                                                                : AsFoundSource::RunReadings;
  // A guarded decision is summed up by judge, once the uncertainties are known.
  const bool guarded = options.decision == DecisionRule::Guarded;
  std::string table = '\n' + verificationTable(verification_, state.range, source,
                                               guarded ? std::nullopt : options.tolerance);
  if (options.tolerance && !guarded) table += toleranceSummary(verification_, *options.tolerance);
  // The table text is returned for the terminal and also added to said_, which writeRecord puts
  // into the log.
  said_ += table;
  return table;
}

// Only channels whose file the run uploaded keep their restored bytes and fingerprint; writeRecord
// writes those bytes unless the upload hook already kept them.
void RunRecord::keepRestoredTables(const RunResult& result) {
  if (!request_.restore) return;
  for (const auto& table : request_.restore->tables) {
    const auto ch = static_cast<std::size_t>(table.channel);
    if (!result.files[ch]) continue;
    restoredTables_[ch] = table.bytes;
    sha256_[ch] = sha256Hex(table.bytes);
  }
}

std::string RunRecord::judge(const ProgramState& state, const RunResult& result,
                             const std::vector<std::string>& log) {
  const CalOptions& options = request_.options;
  if (!certificateOptionsGiven(options)) return "";
  // A report with no outcome or error yet is built only so that addCertificateItems can compute
  // the conformity; the document itself is thrown away.
  nlohmann::ordered_json judged = report(state, result, log, "", "");
  conformity_ = addCertificateItems(
      judged, certificateInputsFor(options, request_.station, request_.certificate));
  std::string said;
  // Without a station profile, kNoUncertaintyStatement is said before any summary.
  if (!request_.station) said += std::string(kNoUncertaintyStatement) + '\n';
  // The guarded summary needs both an as-left verification and a tolerance; otherwise only the
  // statement above is said.
  if (!verification_.empty() && options.decision == DecisionRule::Guarded && options.tolerance) {
    said += guardedSummary(*conformity_, *options.tolerance);
  }
  said_ += said;
  return said;
}

// Must come after verify and judge, because it reads verification_, verificationInterrupted_ and
// conformity_.
RunEnd RunRecord::end(const ProgramState& state, const RunResult& result) const {
  const std::optional<double>& tolerance = request_.options.tolerance;
  const bool guarded = request_.options.decision == DecisionRule::Guarded && conformity_;
  RunEnd end{outcomeName(result.outcome), failureReason(result, state, request_.effective)};
  const bool interrupted = result.outcome == RunOutcome::Interrupted ||
                           result.outcome == RunOutcome::InterruptedAfterUpload;
  // An interrupt, or a board held elsewhere, keeps the outcome and reason that failureReason gave,
  // and nothing about verification is added.
  if (interrupted || boardInUse(result)) return end;
  if (result.interruptedAfterUpload) {
    // A failed upload, and an interrupt that waited for the uploads.
    end.outcome = outcomeName(RunOutcome::InterruptedAfterUpload);
  } else if (result.completed() && !end.reason.empty()) {
    // The run completed, but channels named on the command line are absent from the target, so it
    // is no success even if every channel present passed.
    end.outcome = "channels missing";
  } else if (result.completed() && verificationInterrupted_) {
    end.outcome = outcomeName(RunOutcome::InterruptedAfterUpload);
    end.reason =
        "Interrupted after upload: the verification was cut short; the outputs were not "
        "verified.";
  } else if (result.completed() && !verification_.empty()) {
    // The checks go in order: an unmeasured code gives "not verified"; else a guarded rule gives
    // "indeterminate" or "out of tolerance"; else a plain tolerance with a failing channel gives
    // "out of tolerance". When no reason is left, the outcome goes back to the run's own.
    end.reason = notVerifiedReason(verification_);
    end.outcome = "not verified";
    if (end.reason.empty() && tolerance && guarded) {
      end.reason = guardedReason(*conformity_, *tolerance);
      end.outcome =
          conformity_->run == Decision::Indeterminate ? "indeterminate" : "out of tolerance";
    } else if (end.reason.empty() && tolerance) {
      end.reason = toleranceReason(verification_, *tolerance);
      end.outcome = "out of tolerance";
    }
    if (end.reason.empty()) end.outcome = outcomeName(result.outcome);
  }
  return end;
}

// True only when the run's stored exception is a BoardInUseError; no exception, or any other type,
// gives false.
bool boardInUse(const RunResult& result) {
  try {
    if (result.error) std::rethrow_exception(result.error);
  } catch (const BoardInUseError&) {
    return true;
  } catch (...) {
  }
  return false;
}

nlohmann::ordered_json RunRecord::report(const ProgramState& state, const RunResult& result,
                                         const std::vector<std::string>& log,
                                         const std::string& outcome,
                                         const std::string& error) const {
  // The log is kept in Windows-1252 and is converted line by line to UTF-8 for the report;
  // writeRecord converts the caller's log again for the transcript.
  std::vector<std::string> lines;
  lines.reserve(log.size());
  for (const auto& line : log) lines.push_back(Windows1252ToUtf8(line));
  const RecordSource* restore = request_.restore;
  // The report records the effective options, and each call stamps ended with the time it runs.
  const ReportInputs inputs{
      .options = request_.effective,
      .mode = request_.mode,
      .started = request_.started,
      .ended = std::chrono::system_clock::now(),
      .host = hostName(),
      .device = request_.device,
      .offsetUsed = Windows1252ToUtf8(request_.offsetUsed),
      // As the run converted it; none when it did not convert (the run said why).
      .offsetVolts = result.groundOffsetVolts,
      .state = state,
      .boards = {observed_.productId(state.boards.AIDevice),
                 observed_.productId(state.boards.AODevice)},
      .result = result,
      .log = lines,
      .outcome = outcome,
      .error = error,
      .asFound = asFound_ ? &*asFound_ : nullptr,
      .asLeft = verification_.empty() ? nullptr : &verification_,
      .asFoundProblems = asFoundProblems_,
      .verificationProblems = verificationProblems_,
      .sha256 = sha256_,
      .restoredFrom = restore ? std::optional<std::string>(restore->folder.string()) : std::nullopt,
      .restoredRunStarted = restore ? std::optional<std::string>(restore->started) : std::nullopt,
      .measurement = measurement(),
      .restoredRunOutcome = restore ? restore->outcome : "",
      .restoreForcedBecause = restore ? restore->forcedBecause : "",
      .tool = request_.tool,
  };
  auto document = reportDocument(inputs);
  // Certificate items are added with the same inputs judge used, so the final document matches the
  // judged copy.
  if (certificateOptionsGiven(request_.options)) {
    addCertificateItems(
        document, certificateInputsFor(request_.options, request_.station, request_.certificate));
  }
  return document;
}

void RunRecord::writeRecord(const nlohmann::ordered_json& document, const std::string& json,
                            const RunResult& result, const std::vector<std::string>& log,
                            const std::string& after,
                            const std::vector<AsFoundRun>& asFoundOverTime) const {
  // Without a folder nothing is written; a write failure remembered from the upload hook is thrown
  // before any other file is written.
  if (!folder_) return;
  if (!recordFailure_.empty()) throw FileError(recordFailure_);
  for (std::size_t ch = 0; ch < 16; ++ch) {
    // Each restored table not yet kept is written under the name its file was uploaded as;
    // keepRestoredTables kept only channels with result.files set.
    if (restoredTables_[ch] && !kept_[ch]) folder_->write(*result.files[ch], *restoredTables_[ch]);
  }
  // The transcript is the simulated-bench notice, then the converted log, the text from verify and
  // judge in said_, and finally the caller's after.
  std::string transcript = request_.device.notice.empty() ? "" : request_.device.notice + '\n';
  for (const auto& line : log) transcript += Windows1252ToUtf8(line) + '\n';
  folder_->write(kRecordLog, transcript + said_ + after);
  folder_->write(kRecordCertificate, certificateHtml(document, asFoundOverTime));
  folder_->write(kRecordReport, json);
  // flushName is called last, once every file of the record has been written.
  folder_->flushName();
}

}  // namespace quorin::record
