// The report of a run: the document of format quorin-report/1, every field
// described in the README.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/calibration_run.h"
#include "engine/system_queries.h"  // the host and the times a report records
#include "record/record_folder.h"
#include "record/run_options.h"
#include "record/verification.h"

namespace quorin::record {

inline constexpr const char* kReportFormat = "quorin-report/1";

// Which device library a run used, as the report tells it.
struct DeviceDescription {
  DeviceLibraryChoice::Kind kind = DeviceLibraryChoice::Kind::Boards;
  std::string libraryPath;               // the library loaded (Boards, File)
  std::optional<std::string> benchFile;  // a simulated bench described in a file
  std::optional<std::string> benchText;  // that file's content
  std::string notice;                    // the line said first, for a simulated bench
  // A library loaded as boards (by name or path) that answered as the
  // simulated bench.
  bool simulatedLibrary = false;

  bool simulated() const {
    return kind == DeviceLibraryChoice::Kind::SimulatedBench || simulatedLibrary;
  }
};

// The choice as given on the command line; the bench file read for the record.
DeviceDescription describeDevice(const DeviceLibraryChoice& choice, std::string notice);

// The product IDs that discovery saw, by device index.
struct BoardIdentities {
  std::optional<std::uint32_t> reference;
  std::optional<std::uint32_t> target;
};

// Everything a report says about one run of quorin-cal.
struct ReportInputs {
  const CalOptions& options;
  std::string mode;  // "calibration", "restore" or "identity"
  std::chrono::system_clock::time_point started;
  std::chrono::system_clock::time_point ended;
  std::string host;
  DeviceDescription device;
  std::string offsetUsed;             // UTF-8, as the run converted it
  std::optional<double> offsetVolts;  // none when it did not convert
  const ProgramState& state;
  BoardIdentities boards;
  const RunResult& result;
  std::vector<std::string> log;  // UTF-8
  // How the run ended, as the exit status says it ("completed", "not
  // verified", ...), and why, as standard error says it (UTF-8; empty when
  // it ended well).
  std::string outcome;
  std::string error;
  const std::vector<ChannelMeasurement>* asFound = nullptr;  // --as-found, when measured
  const std::vector<ChannelVerification>* asLeft = nullptr;  // --verify, when verified
  std::vector<std::string> asFoundProblems;
  std::vector<std::string> verificationProblems;
  std::array<std::optional<std::string>, 16> sha256;  // of each file as uploaded
  std::optional<std::string> restoredFrom;            // the record folder of a restore
  std::optional<std::string> restoredRunStarted;      // when that record's run began
  CurveMeasurement measurement;                       // --points, --scans, --max-drift
  std::string restoredRunOutcome;                     // how that record's run ended
  std::string restoreForcedBecause;                   // --force: why it was needed
  std::string tool = "quorin-cal";                    // the program that made the run
};

// The report's name of how a run ended, from the run's own outcome.
const char* outcomeName(RunOutcome outcome);

// The fields in the order the README describes them.
nlohmann::ordered_json reportDocument(const ReportInputs& inputs);

// Text for the report. Paths and texts come from the command line and the
// system as bytes; bytes that are not UTF-8 are written as the four
// characters \xNN, so that every report is valid JSON and nothing is lost.
std::string jsonText(std::string_view bytes);

// The range caption of a range item index, UTF-8 ("±5V"); "" for none.
std::string rangeCaption(int index);

// The span of a range item in volts; none for -1.
std::optional<double> rangeSpanVolts(int index);

// A board's product ID as the report, the event stream and the board list
// write it: "0x8060", upper-case hexadecimal without leading zeros.
std::string productIdText(std::uint32_t id);

}  // namespace quorin::record
