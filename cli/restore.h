// The way back: a run that loads tables instead of calibrating, either the
// correction files kept in an earlier record or the 1-to-1 table.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/observed_library.h"
#include "engine/calibration_run.h"

namespace quorin::cli {

// One correction file of a record, checked against the record's report.
struct RecordedTable {
  int channel = 0;
  std::string name;   // "Cal5.txt", inside the record folder
  std::string bytes;  // the file as read and checked
  std::string sha256;
};

// What a restore takes from a record folder.
struct RecordSource {
  std::filesystem::path folder;
  std::vector<RecordedTable> tables;  // in ascending channel order
  int range = 1;                      // the range item index the tables were made on
  std::optional<std::string> offset;  // the ground offset then, in volts, with "."
  std::optional<std::uint32_t> targetProductId;
  std::string started;  // when that run began
  std::string outcome;  // how it ended, as its report says
  std::string error;    // why, when it ended otherwise; "" for none
  // Why the record was restored only on --force: its run did not complete or
  // did not pass what it judged. Empty for a record that earned it.
  std::string forcedBecause;
};

// Reads the record in `folder` and checks it whole: the report is a
// quorin-report/1 report whose every field a restore acts on has the type and
// values a run writes (range index and caption, ground offset, target product
// ID and channels, each channel's file, upload status and SHA-256, outcome and
// verdict), and every correction file it names is there, is named for its
// channel, is a correction file, and has the report's SHA-256. A record whose
// run did not complete, failed its tolerance or did not load a table is
// refused unless `force`. Throws UsageError naming every problem; nothing is
// read from a board before that.
RecordSource readRecord(const std::filesystem::path& folder, bool force = false);

// Whether `bytes` are exactly a correction file: 65,536 lines of "$", four
// upper-case hexadecimal digits, CR and LF.
bool isCorrectionFileText(std::string_view bytes);

// The tables a run loads instead of calibrating, per channel the text passed
// to DACSetChannelCal: a file's path or ":1TO1:".
struct TableLoads {
  std::array<std::optional<std::string>, 16> tables;
  std::string heading;  // the log line before the loads
  bool identity = false;
  // Every table must have its channel on the target (a restore, channels
  // named one by one); otherwise channels the target lacks are passed over.
  bool everyChannelRequired = true;
  // A restore loads only into the kind of target its tables were made for.
  std::optional<std::uint32_t> targetProductId;
  std::string preface;  // a log line before the heading; "" for none
};

// The channels `loads` loads into, for the run's channel boxes.
std::array<bool, 16> loadedChannels(const TableLoads& loads);

// Finds and configures the boards as a calibration run does (the same steps,
// the same log), then, in the moment the run offers before its identity
// loads, calls services.beforeIdentityLoads (the as-found measurement) and
// loads the tables, logging every call; the run ends there. A failed set-up
// call, a target of another kind or too few channels loads nothing. The
// result is a run's: Completed ("Done.") when every table loaded,
// UploadsFailed naming the channels that did not, Interrupted, Aborted,
// NoRange or Stopped.
RunResult loadTables(ProgramState& state, const RunServices& services,
                     const ObservedLibrary& observed, const TableLoads& loads);

}  // namespace quorin::cli
