#include "cli/quorin_cal.h"

#include <clocale>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/console_window.h"
#include "cli/text_encoding.h"
#include "cli/verification.h"
#include "engine/cal_file.h"
#include "engine/calibration_run.h"
#include "engine/errors.h"

namespace quorin::cli {

namespace {

using nlohmann::json;

// Scans averaged at each verification code: the reference's noise is a few
// hundredths of a count, so eight put it well below the 1-count mark.
constexpr int kVerifyScans = 8;

json number(double value) {
  return std::isfinite(value) ? json(value) : json(nullptr);
}

json optionsJson(const CalOptions& options, const std::string& offset) {
  json channels = json::array();
  for (std::size_t ch = 0; ch < options.channels.size(); ++ch) {
    if (options.channels[ch]) channels.push_back(ch);
  }
  return {
      {"simulate", options.library.kind == DeviceLibraryChoice::Kind::SimulatedBench},
      {"bench", options.library.kind == DeviceLibraryChoice::Kind::SimulatedBench &&
                        !options.library.path.empty()
                    ? json(options.library.path)
                    : json(nullptr)},
      {"library", options.library.kind == DeviceLibraryChoice::Kind::File
                      ? json(options.library.path)
                      : json(nullptr)},
      {"range", options.range},
      {"offset", offset},
      {"channels", channels},
      {"delay", options.delayMs},
      {"verify", options.verify},
  };
}

json channelsJson(const ProgramState& state, const RunRecord& record,
                  const std::vector<ChannelVerification>& verification) {
  json channels = json::array();
  for (std::int32_t ch = 0; ch < state.boards.AOChannels; ++ch) {
    const auto k = static_cast<std::size_t>(ch);
    json channel = {
        {"channel", ch},
        {"selected", record.ChannelSelected[k]},
        {"lowCounts", record.readingsTaken ? number(record.LowCounts[k]) : json(nullptr)},
        {"highCounts", record.readingsTaken ? number(record.HighCounts[k]) : json(nullptr)},
        {"file", record.files[k] ? json(*record.files[k]) : json(nullptr)},
        {"uploadStatus",
         record.uploadStatuses[k] ? json(*record.uploadStatuses[k]) : json(nullptr)},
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

}  // namespace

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
                   char decimalSeparator, std::ostream& out, std::ostream& err) {
  // The window's design text ".000", in the separator the conversion expects.
  const std::string offset = options.offset ? Utf8ToWindows1252(*options.offset)
                                            : std::string(1, decimalSeparator) + "000";
  ConsoleWindow window(out, options.range, offset, options.channels, decimalSeparator);
  ProgramState state;
  state.TicksPerMs = clock.performanceFrequency() / 1000;
  state.InterChannelDelay = options.delayMs;
  RunRecord record;

  std::string outcome;
  std::string errorMessage;
  try {
    GoButtonClick(state, RunServices{library, window, clock, &record});
    if (record.completed) {
      outcome = "completed";
    } else if (!window.log().empty() && window.log().back() == "Aborted.") {
      outcome = "aborted";
    } else {
      outcome = "no range";
    }
  } catch (const std::exception& error) {
    outcome = "error";
    errorMessage = Windows1252ToUtf8(error.what());
    err << errorMessage << std::endl;
  }

  std::vector<ChannelVerification> verification;
  std::vector<std::string> problems;
  if (options.verify && record.completed) {
    verification = verifyOutputs(library, state, record, clock, kVerifyScans, problems);
    out << '\n' << verificationTable(verification, state.range) << std::flush;
    for (const auto& problem : problems) err << "verification: " << problem << '\n';
  }

  int status = record.completed ? kExitCompleted : kExitEndedEarly;
  if (options.reportFile) {
    json log = json::array();
    for (const auto& line : window.log()) log.push_back(Windows1252ToUtf8(line));
    json report = {
        {"options", optionsJson(options, Windows1252ToUtf8(offset))},
        {"log", log},
        {"outcome", outcome},
        {"error", errorMessage.empty() ? json(nullptr) : json(errorMessage)},
        {"channels", channelsJson(state, record, verification)},
    };
    if (!problems.empty()) report["verificationProblems"] = problems;
    std::ofstream file(*options.reportFile, std::ios::binary | std::ios::trunc);
    file << report.dump(2) << '\n';
    file.close();
    if (!file) {
      err << "Cannot write the report " << *options.reportFile << std::endl;
      status = kExitEndedEarly;
    }
  }
  return status;
}

int runQuorinCal(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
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

  OpenedLibrary opened;
  try {
    opened = openDeviceLibrary(options.library);
  } catch (const std::exception& error) {
    err << "quorin-cal: " << Windows1252ToUtf8(error.what()) << '\n';
    return kExitUsage;
  }
  // Said first, so that nobody takes a simulated calibration for a real one.
  if (!opened.notice.empty()) out << opened.notice << std::endl;
  SystemClock clock;
  return runCalibration(options, *opened.library, clock, localeDecimalSeparator(), out, err);
}

}  // namespace quorin::cli
