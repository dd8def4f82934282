#include "cli/verification.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/number_formats.h"

namespace quorin::cli {

std::vector<std::uint16_t> verificationCodes() {
  std::vector<std::uint16_t> codes;
  for (int k = 0; k <= 8; ++k) {
    codes.push_back(static_cast<std::uint16_t>(kLowCode + k * (kHighCode - kLowCode) / 8));
  }
  return codes;
}

std::vector<ChannelVerification> verifyOutputs(DeviceLibrary& library, const ProgramState& state,
                                               const RunResult& record, Clock& clock, int scans,
                                               std::vector<std::string>& problems) {
  const auto channels = static_cast<std::size_t>(std::max(state.boards.AOChannels, 0));
  std::vector<ChannelVerification> result(channels);
  for (std::size_t ch = 0; ch < channels; ++ch) {
    result[ch].channel = static_cast<int>(ch);
    result[ch].selected = record.ChannelSelected[ch];
    result[ch].asFoundError = std::max(std::fabs(record.LowCounts[ch] - kLowCode),
                                       std::fabs(record.HighCounts[ch] - kHighCode));
  }
  const auto reportStatus = [&](const char* name, Status status) {
    if (status != kStatusOk) problems.push_back(LogResultLine(name, status));
  };

  for (const std::uint16_t code : verificationCodes()) {
    reportStatus("DACMultiDirect", SetAllDACs(state.boards, library, code));
    clock.sleepMs(1);  // as the run settles its outputs before a scan
    std::array<long double, kScanInputs> sums{};
    for (int scan = 0; scan < scans; ++scan) {
      std::array<double, kScanInputs> volts{};
      reportStatus("ADC_GetScanV",
                   library.ADC_GetScanV(static_cast<std::uint32_t>(state.boards.AIDevice), volts));
      for (std::size_t k = 0; k < kScanInputs; ++k) sums[k] += volts[k];
    }
    for (std::size_t ch = 0; ch < channels; ++ch) {
      const auto volts = static_cast<double>(sums[ch] / scans);
      // Converted as the run converts its low readings: the ground offset the
      // operator entered is added the same way, so the check judges the
      // outputs by the scale the tables were made on.
      const double counts = ReadingToCounts(volts, state.range, state.range.GroundOffsetCounts);
      auto& channel = result[ch];
      channel.points.push_back({code, counts, counts - code});
      if (std::fabs(channel.points.back().error) > std::fabs(channel.points[channel.worst].error)) {
        channel.worst = channel.points.size() - 1;
      }
    }
  }
  return result;
}

double countsToMillivolts(double counts, const RangeSettings& range) {
  return counts / 65536.0 * range.RangeSpan * 1000.0;
}

std::string verificationTable(const std::vector<ChannelVerification>& channels,
                              const RangeSettings& range) {
  std::string table =
      "Verification: largest output error per channel over codes 4096 to 61440\n"
      "channel  calibrated  as found (counts)  as left (counts)      (mV)  at code\n";
  for (const auto& channel : channels) {
    const VerifyPoint& worst = channel.points.at(channel.worst);
    // Sized for its numbers: an error of a huge offset's readings runs to
    // hundreds of digits, and a cut line would run every row into one.
    const auto print = [&](char* line, std::size_t size) {
      return std::snprintf(line, size, "%7d  %10s  %17.2f  %16.2f  %8.3f  %u (0x%04X)\n",
                           channel.channel, channel.selected ? "yes" : "no", channel.asFoundError,
                           worst.error, countsToMillivolts(worst.error, range), worst.code,
                           worst.code);
    };
    std::string line(static_cast<std::size_t>(std::max(print(nullptr, 0), 0)) + 1, '\0');
    line.resize(static_cast<std::size_t>(std::max(print(line.data(), line.size()), 0)));
    table += line;
  }
  return table;
}

}  // namespace quorin::cli
