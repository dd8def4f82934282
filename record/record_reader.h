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

#include "engine/calibration_run.h"

namespace quorin::record {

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

}  // namespace quorin::record
