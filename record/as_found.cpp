/*
 * Measures the outputs as found, before a run changes any table, and writes them to the run window
 * as a table of errors per code. measureAsFound stores the measurement in `measured`, logs it,
 * then throws DeviceError if any call reported a problem.
 */
#include "record/as_found.h"

#include <cstdio>
#include <set>

#include "engine/errors.h"

namespace quorin::record {

std::vector<std::string> asFoundLogLines(const std::vector<ChannelMeasurement>& channels,
                                         int scans) {
  std::vector<std::string> lines;
  lines.push_back("As found: output error in counts at each code, mean of " +
                  std::to_string(scans) + " scans");
  std::string header = "ch";
  char cell[64];
  // Each column is nine characters wide, matching the %9.2f errors and %9s dashes below, so every
  // figure sits under its code.
  for (const std::uint16_t code : verificationCodes()) {
    std::snprintf(cell, sizeof cell, "%9u", code);
    header += cell;
  }
  lines.push_back(header);
  for (const auto& channel : channels) {
    if (!channel.selected) continue;
    std::snprintf(cell, sizeof cell, "%2d", channel.channel);
    std::string line = cell;
    for (const auto& point : channel.points) {
      if (point.measured()) {
        std::snprintf(cell, sizeof cell, "%9.2f", point.error);
      } else {
        std::snprintf(cell, sizeof cell, "%9s", "----");
      }
      line += cell;
    }
    lines.push_back(line);
  }
  return lines;
}

void measureAsFound(DeviceLibrary& library, const ProgramState& state,
                    const std::array<bool, 16>& selected, Clock& clock, RunWindow& window,
                    std::optional<std::vector<ChannelMeasurement>>& measured,
                    std::vector<std::string>& problems) {
  window.appendLog("Measuring as found...");
  measured = measureOutputs(library, state, selected, clock, kVerifyScans, problems);
  for (const auto& line : asFoundLogLines(*measured, kVerifyScans)) window.appendLog(line);
  if (!problems.empty()) {
    // The set sorts the problems and drops repeats, so a failure that recurs every scan is logged
    // once; the thrown message still quotes the first problem reported.
    for (const auto& problem : std::set<std::string>(problems.begin(), problems.end())) {
      window.appendLog("As found: " + problem);
    }
    throw DeviceError("The as-found measurement failed (" + problems.front() +
                      "): the run ended before any table was changed.");
  }
}

}  // namespace quorin::record
