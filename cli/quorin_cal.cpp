#include "cli/quorin_cal.h"

#include <clocale>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "cli/console_window.h"
#include "cli/text_encoding.h"
#include "cli/verification.h"
#include "engine/cal_file.h"
#include "engine/calibration_run.h"
#include "engine/errors.h"
#include "engine/working_folder.h"

#ifndef QUORIN_VERSION
#define QUORIN_VERSION "unknown"
#endif

namespace quorin::cli {

namespace {

using nlohmann::json;

// Scans averaged at each verification code: the reference's noise is a few
// hundredths of a count, so eight put it well below the 1-count mark.
constexpr int kVerifyScans = 8;

json number(double value) {
  return std::isfinite(value) ? json(value) : json(nullptr);
}

// Text for the report. Paths and texts come from the command line and the
// system as bytes; bytes that are not UTF-8 are written as the four
// characters \xNN, so that every report is valid JSON and nothing is lost.
json text(std::string_view bytes) {
  std::string out;
  std::size_t i = 0;
  const auto continuation = [&](std::size_t at) {
    return at < bytes.size() && (static_cast<unsigned char>(bytes[at]) & 0xC0) == 0x80;
  };
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t length = 0;
    if (lead < 0x80) {
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
    }
    bool valid = length > 0;
    for (std::size_t k = 1; valid && k < length; ++k) valid = continuation(i + k);
    if (valid && length == 3) {
      const auto second = static_cast<unsigned char>(bytes[i + 1]);
      valid = !(lead == 0xE0 && second < 0xA0) && !(lead == 0xED && second >= 0xA0);
    } else if (valid && length == 4) {
      const auto second = static_cast<unsigned char>(bytes[i + 1]);
      valid = !(lead == 0xF0 && second < 0x90) && !(lead == 0xF4 && second >= 0x90);
    }
    if (valid) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      static const char digits[] = "0123456789ABCDEF";
      out += "\\x";
      out += digits[lead >> 4];
      out += digits[lead & 0xF];
      ++i;
    }
  }
  return json(out);
}

json optionsJson(const CalOptions& options, const std::string& offset) {
  json channels = json::array();
  for (std::size_t ch = 0; ch < options.channels.size(); ++ch) {
    if (options.channels[ch]) channels.push_back(ch);
  }
  const bool simulated = options.library.kind == DeviceLibraryChoice::Kind::SimulatedBench;
  return {
      {"simulate", simulated},
      {"bench",
       simulated && !options.library.path.empty() ? text(options.library.path) : json(nullptr)},
      {"library", options.library.kind == DeviceLibraryChoice::Kind::File
                      ? text(options.library.path)
                      : json(nullptr)},
      {"range", options.range},
      {"offset", text(offset)},
      {"channels", channels},
      {"delay", options.delayMs},
      {"verify", options.verify},
  };
}

const char* outcomeName(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::Completed:
      return "completed";
    case RunOutcome::Aborted:
      return "aborted";
    case RunOutcome::NoRange:
      return "no range";
    case RunOutcome::Stopped:
      return "error";
    case RunOutcome::UploadsFailed:
      return "uploads failed";
    case RunOutcome::Interrupted:
      return "interrupted";
  }
  return "error";
}

json channelsJson(const ProgramState& state, const RunResult& result,
                  const std::vector<ChannelVerification>& verification) {
  json channels = json::array();
  for (std::int32_t ch = 0; ch < state.boards.AOChannels; ++ch) {
    const auto k = static_cast<std::size_t>(ch);
    json channel = {
        {"channel", ch},
        {"selected", result.ChannelSelected[k]},
        {"lowCounts", result.readingsTaken ? number(result.LowCounts[k]) : json(nullptr)},
        {"highCounts", result.readingsTaken ? number(result.HighCounts[k]) : json(nullptr)},
        {"file", result.files[k] ? json(*result.files[k]) : json(nullptr)},
        {"uploadStatus",
         result.uploadStatuses[k] ? json(*result.uploadStatuses[k]) : json(nullptr)},
    };
    if (k < verification.size()) {
      const auto& checked = verification[k];
      json points = json::array();
      for (const auto& point : checked.points) {
        points.push_back({{"code", point.code},
                          {"counts", number(point.counts)},
                          {"error", number(point.error)}});
      }
      channel["verification"] = {
          {"asFoundError", number(checked.asFoundError)},
          {"asLeftError", number(checked.points.at(checked.worst).error)},
          {"asLeftErrorMillivolts",
           number(countsToMillivolts(checked.points.at(checked.worst).error, state.range))},
          {"asLeftErrorCode", checked.points.at(checked.worst).code},
          {"points", points},
      };
    }
    channels.push_back(channel);
  }
  return channels;
}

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
    if (!fileError.reason().empty()) return ": " + fileError.reason();
  } catch (...) {
  }
  return "";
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

// Refuses a report that would land on one of the run's correction files
// (any case: Windows and some mounts ignore it), or cannot be created.
std::unique_ptr<PendingFile> prepareReport(const std::string& path) {
  std::error_code error;
  const std::filesystem::path here = std::filesystem::current_path(error);
  const std::filesystem::path report =
      std::filesystem::weakly_canonical(std::filesystem::absolute(path, error), error);
  if (!error && report.parent_path() == here) {
    std::string name = report.filename().string();
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (int ch = 0; ch < 16; ++ch) {
      std::string calName = CalFileName(ch);
      for (char& c : calName) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (name == calName) {
        throw UsageError("--report " + path + " would overwrite the correction file " +
                         CalFileName(ch));
      }
    }
  }
  return std::make_unique<PendingFile>(path);
}

}  // namespace

const char* quorinVersion() {
  return QUORIN_VERSION;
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

int runCalibration(const CalOptions& options, DeviceLibrary& library, Clock& clock,
                   char decimalSeparator, std::ostream& out, std::ostream& err,
                   const std::function<bool()>& interruptRequested,
                   std::unique_ptr<PendingFile> report) {
  if (options.reportFile && !report) {
    try {
      report = prepareReport(*options.reportFile);
    } catch (const std::exception& error) {
      err << "quorin-cal: " << error.what() << std::endl;
      return kExitUsage;
    }
  }

  const std::string offset = offsetForLocale(options.offset, decimalSeparator);
  ConsoleWindow window(out, RunInputs{options.range, offset, options.channels, decimalSeparator});
  ProgramState state;
  state.TicksPerMs = clock.performanceFrequency() / 1000;
  state.InterChannelDelay = options.delayMs;

  const RunResult result =
      GoButtonClick(state, RunServices{library, window, clock, {}, interruptRequested});
  // What a run stopped by an interrupt leaves of its own goes with it.
  if (result.outcome == RunOutcome::Interrupted) removeOwnTemporaryFiles();

  std::vector<ChannelVerification> verification;
  std::vector<std::string> problems;
  if (options.verify && result.completed()) {
    verification = verifyOutputs(library, state, result, clock, kVerifyScans, problems);
    out << '\n' << verificationTable(verification, state.range) << std::flush;
    for (const auto& problem : problems) err << "verification: " << problem << '\n';
  }

  const std::string reason = failureReason(result, state, options);
  int status = kExitCompleted;
  if (result.outcome == RunOutcome::Interrupted) {
    status = kExitInterrupted;
  } else if (!reason.empty()) {
    status = kExitEndedEarly;
  }
  if (!reason.empty()) err << reason << std::endl;

  if (report) {
    json log = json::array();
    for (const auto& line : window.log()) log.push_back(text(Windows1252ToUtf8(line)));
    json document = {
        {"version", quorinVersion()},
        {"options", optionsJson(options, Windows1252ToUtf8(offset))},
        {"log", log},
        {"outcome", outcomeName(result.outcome)},
        {"error", result.message.empty() ? json(nullptr) : text(Windows1252ToUtf8(result.message))},
        {"channels", channelsJson(state, result, verification)},
    };
    if (!problems.empty()) document["verificationProblems"] = problems;
    try {
      report->commit(document.dump(2) + '\n');
    } catch (const std::exception& error) {
      err << "quorin-cal: " << error.what() << std::endl;
      if (status == kExitCompleted) status = kExitEndedEarly;
    }
  }

  // The log is part of the record: a log that did not reach its reader (a
  // full disk, a closed pipe) is no success.
  out.flush();
  if (!out) {
    err << "quorin-cal: the log could not be written to standard output" << std::endl;
    if (status == kExitCompleted) status = kExitEndedEarly;
  }
  return status;
}

int runQuorinCal(std::span<const std::string> args, std::ostream& out, std::ostream& err,
                 const std::function<bool()>& interruptRequested) {
  CalOptions options;
  try {
    options = parseOptions(args);
  } catch (const UsageError& error) {
    err << "quorin-cal: " << error.what() << "\nTry 'quorin-cal --help'.\n";
    return kExitUsage;
  }
  if (options.help) {
    out << helpText();
    return kExitCompleted;
  }
  if (options.version) {
    out << "quorin-cal " << quorinVersion() << '\n';
    return kExitCompleted;
  }

  // Everything that can be checked without the boards is checked first. One
  // run per folder: a second one stops here and touches nothing; what runs
  // killed while saving left is removed.
  std::optional<WorkingFolderLock> folder;
  std::unique_ptr<PendingFile> report;
  OpenedLibrary opened;
  try {
    folder.emplace();
    removeStaleTemporaryFiles(*folder);
    if (options.reportFile) report = prepareReport(*options.reportFile);
    opened = openDeviceLibrary(options.library);
  } catch (const std::exception& error) {
    // These texts carry the paths as they were given, already UTF-8.
    err << "quorin-cal: " << error.what() << systemReason(std::current_exception()) << '\n';
    return kExitUsage;
  }
  // Said first, so that nobody takes a simulated calibration for a real one.
  if (!opened.notice.empty()) out << opened.notice << std::endl;
  SystemClock clock;
  return runCalibration(options, *opened.library, clock, localeDecimalSeparator(), out, err,
                        interruptRequested, std::move(report));
}

}  // namespace quorin::cli
