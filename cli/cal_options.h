// The command line of quorin-cal.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "record/run_options.h"
#include "record/run_record.h"
#include "record/station_profile.h"

namespace quorin::cli {

// The front end works with the record's types (the options a run records,
// the report, the certificate, the station of a run: stationForRun,
// StationError) under their own names.
using namespace quorin::record;  // NOLINT(google-build-using-namespace)

// Throws UsageError.
CalOptions parseOptions(std::span<const std::string> args);

// The range item index of "-1".."3" or a caption ("0-5V", "±5V", "+-5V",
// "0-10V", "±10V", "+-10V"); nothing when the text is neither.
std::optional<int> parseRange(const std::string& text);

// "all", "none", or channel numbers and ranges: "0-3,7".
std::optional<std::array<bool, 16>> parseChannels(const std::string& text);

std::string helpText();

}  // namespace quorin::cli
