// The command line of quorin-cal.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "record/run_options.h"
#include "record/station_profile.h"

namespace quorin::cli {

// The front end works with the record's types (the options a run records,
// the report, the certificate) under their own names.
using namespace quorin::record;  // NOLINT(google-build-using-namespace)

// Throws UsageError.
CalOptions parseOptions(std::span<const std::string> args);

// The range item index of "-1".."3" or a caption ("0-5V", "±5V", "+-5V",
// "0-10V", "±10V", "+-10V"); nothing when the text is neither.
std::optional<int> parseRange(const std::string& text);

// "all", "none", or channel numbers and ranges: "0-3,7".
std::optional<std::array<bool, 16>> parseChannels(const std::string& text);

std::string helpText();

// A fault of the station found before any board is touched: a reference past
// its due date, no certificate number to be had. Exit status 2 as any other
// refusal, 4 with --exit-codes line.
class StationError : public UsageError {
 public:
  using UsageError::UsageError;
};

// The station profile of --station, checked; none without the option.
// Throws UsageError for a profile that cannot be used and StationError for a
// reference past its due date on `today` (unless --allow-overdue-reference).
std::optional<StationProfile> stationForRun(const CalOptions& options, const CalendarDate& today);

}  // namespace quorin::cli
