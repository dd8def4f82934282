#include "record/verification.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/number_formats.h"

namespace quorin::record {

namespace {

// printf's formatting into a string of the length it needs.
template <typename... Args>
std::string formatted(const char* format, Args... args) {
  const int size = std::snprintf(nullptr, 0, format, args...);
  std::string text(static_cast<std::size_t>(std::max(size, 0)) + 1, '\0');
  std::snprintf(text.data(), text.size(), format, args...);
  text.resize(static_cast<std::size_t>(std::max(size, 0)));
  return text;
}

}  // namespace

std::vector<std::uint16_t> verificationCodes() {
  std::vector<std::uint16_t> codes;
  for (int k = 0; k <= 8; ++k) {
    codes.push_back(static_cast<std::uint16_t>(kLowCode + k * (kHighCode - kLowCode) / 8));
  }
  return codes;
}

std::vector<std::uint16_t> verificationCodes(const CurveMeasurement& measurement) {
  std::vector<std::uint16_t> codes = verificationCodes();
  if (measurement.followsCurve()) {
    const std::vector<std::uint16_t> points = measurement.codes();
    codes.insert(codes.end(), points.begin(), points.end());
    for (std::size_t p = 1; p < points.size(); ++p) {
      codes.push_back(static_cast<std::uint16_t>((points[p - 1] + points[p]) / 2));
    }
    std::sort(codes.begin(), codes.end());
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
  }
  return codes;
}

const VerifyPoint* ChannelMeasurement::firstUnmeasured() const {
  for (const auto& point : points) {
    if (!point.measured()) return &point;
  }
  return nullptr;
}

namespace {

// Every scan of the reference at one code, driven on every output.
struct ScansAtCode {
  std::vector<std::array<double, kScanInputs>> volts;
  std::array<long double, kScanInputs> sums{};
  // The first failed call; what a scan gave after it is no reading of the
  // code either. Empty: every call answered.
  std::string failure;
};

ScansAtCode scanAtCode(DeviceLibrary& library, const ProgramState& state, Clock& clock,
                       std::uint16_t code, int scans, std::vector<std::string>& problems) {
  ScansAtCode at;
  const auto reportStatus = [&](const char* name, Status status) {
    if (status == kStatusOk) return;
    problems.push_back(LogResultLine(name, status));
    if (at.failure.empty()) {
      at.failure = std::string(name) + " failed (Error " + std::to_string(status) + ")";
    }
  };
  reportStatus("DACMultiDirect", SetAllDACs(state.boards, library, code));
  clock.sleepMs(1);  // as the run settles its outputs before a scan
  at.volts.resize(static_cast<std::size_t>(scans));
  for (auto& volts : at.volts) {
    volts.fill(0.0);
    reportStatus("ADC_GetScanV",
                 library.ADC_GetScanV(static_cast<std::uint32_t>(state.boards.AIDevice), volts));
    for (std::size_t k = 0; k < kScanInputs; ++k) at.sums[k] += volts[k];
  }
  return at;
}

// Output `ch`'s point at `code` from the scans there.
VerifyPoint pointFrom(const ScansAtCode& at, std::size_t ch, std::uint16_t code,
                      const ProgramState& state) {
  const auto scans = static_cast<long double>(at.volts.size());
  const long double mean = at.sums[ch] / scans;
  // Converted as the run converts its low readings: the ground offset the
  // operator entered is added the same way, so the check judges the outputs
  // by the scale the tables were made on.
  const double counts =
      ReadingToCounts(static_cast<double>(mean), state.range, state.range.GroundOffsetCounts);
  double stdDev = std::numeric_limits<double>::quiet_NaN();
  if (at.volts.size() > 1) {
    // Volts to counts on the range's scale, for the spread of the scans.
    const double countsPerVolt = 65536.0 / state.range.RangeSpan;
    long double squares = 0;
    for (const auto& volts : at.volts) {
      const long double deviation = volts[ch] - mean;
      squares += deviation * deviation;
    }
    stdDev = static_cast<double>(std::sqrt(squares / (scans - 1))) * countsPerVolt;
  }
  return {code, counts, counts - code, stdDev, {}};
}

void addMeasuredPoint(ChannelMeasurement& channel, VerifyPoint point) {
  channel.points.push_back(std::move(point));
  if (!channel.worstPoint().measured() ||
      std::fabs(channel.points.back().error) > std::fabs(channel.worstPoint().error)) {
    channel.worst = channel.points.size() - 1;
  }
}

}  // namespace

std::vector<ChannelMeasurement> measureOutputs(DeviceLibrary& library, const ProgramState& state,
                                               const std::array<bool, 16>& selected, Clock& clock,
                                               int scans, std::vector<std::string>& problems,
                                               const std::vector<std::uint16_t>& codes,
                                               const std::function<bool()>& interrupted) {
  const auto channels = static_cast<std::size_t>(std::max(state.boards.AOChannels, 0));
  std::vector<ChannelMeasurement> result(channels);
  for (std::size_t ch = 0; ch < channels; ++ch) {
    result[ch].channel = static_cast<int>(ch);
    result[ch].selected = selected[ch];
  }
  constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
  bool stopped = false;
  for (const std::uint16_t code : codes) {
    stopped = stopped || (interrupted && interrupted());
    if (stopped) {
      for (auto& channel : result) {
        channel.points.push_back({code, kNone, kNone, kNone, kInterruptedPoint});
      }
      continue;
    }
    const ScansAtCode at = scanAtCode(library, state, clock, code, scans, problems);
    if (!at.failure.empty()) {
      for (auto& channel : result) {
        channel.points.push_back({code, kNone, kNone, kNone, at.failure});
      }
      continue;
    }
    for (std::size_t ch = 0; ch < channels; ++ch) {
      addMeasuredPoint(result[ch], pointFrom(at, ch, code, state));
    }
  }
  return result;
}

std::vector<ChannelVerification> verifyOutputs(DeviceLibrary& library, const ProgramState& state,
                                               const RunResult& record, Clock& clock, int scans,
                                               std::vector<std::string>& problems,
                                               const std::vector<ChannelMeasurement>* asFound,
                                               const CurveMeasurement& measurement,
                                               const std::function<bool()>& interrupted) {
  const auto measured = measureOutputs(library, state, record.ChannelSelected, clock, scans,
                                       problems, verificationCodes(measurement), interrupted);
  const std::vector<std::uint16_t> calibrationCodes = measurement.codes();
  std::vector<ChannelVerification> result;
  for (const auto& channel : measured) {
    ChannelVerification verified;
    static_cast<ChannelMeasurement&>(verified) = channel;
    for (auto& point : verified.points) {
      point.calibrationPoint = std::find(calibrationCodes.begin(), calibrationCodes.end(),
                                         point.code) != calibrationCodes.end();
    }
    const auto ch = static_cast<std::size_t>(channel.channel);
    if (asFound) {
      if (ch < asFound->size() && (*asFound)[ch].selected && (*asFound)[ch].complete()) {
        verified.asFoundError = std::fabs((*asFound)[ch].worstPoint().error);
      }
    } else if (record.readingsTaken && !record.curveCounts[ch].empty()) {
      // Every code the run measured, on the 1-to-1 table.
      for (std::size_t p = 0; p < record.curveCodes.size(); ++p) {
        const double error = std::fabs(record.curveCounts[ch][p] - record.curveCodes[p]);
        if (!(error <= verified.asFoundError)) verified.asFoundError = error;
      }
    } else if (record.readingsTaken) {
      verified.asFoundError = std::max(std::fabs(record.LowCounts[ch] - kLowCode),
                                       std::fabs(record.HighCounts[ch] - kHighCode));
    }
    result.push_back(std::move(verified));
  }
  return result;
}

double countsToMillivolts(double counts, const RangeSettings& range) {
  return counts / 65536.0 * range.RangeSpan * 1000.0;
}

bool withinTolerance(const ChannelMeasurement& channel, double tolerance) {
  // Every point, not only the worst: a reading that is not a number compares
  // with nothing and would never be the worst.
  return channel.complete() &&
         std::all_of(channel.points.begin(), channel.points.end(),
                     [&](const VerifyPoint& point) { return std::fabs(point.error) <= tolerance; });
}

const char* toleranceVerdict(const ChannelMeasurement& channel, double tolerance) {
  // A measured reading that is not a number fails, as it always did.
  const bool outside =
      std::any_of(channel.points.begin(), channel.points.end(), [&](const VerifyPoint& point) {
        return point.measured() && !(std::fabs(point.error) <= tolerance);
      });
  if (outside) return "fail";
  return channel.complete() ? "pass" : "not verified";
}

std::string verificationTable(const std::vector<ChannelVerification>& channels,
                              const RangeSettings& range, AsFoundSource source,
                              std::optional<double> tolerance) {
  static const char* const sources[] = {
      "the run's readings at 4096 and 61440, on the 1-to-1 table",
      "measured before the 1-to-1 load, at the same codes",
      "not measured",
  };
  std::string table =
      "Verification: largest output error per channel over codes 4096 to 61440; as found: " +
      std::string(sources[static_cast<int>(source)]) +
      "\n"
      "channel  calibrated  as found (counts)  as left (counts)      (mV)  at code" +
      (tolerance ? "         verdict" : "") + "\n";
  for (const auto& channel : channels) {
    const VerifyPoint& worst = channel.worstPoint();
    // A channel with a code left unmeasured has no largest error: "----",
    // never a figure made of the codes that were.
    const bool complete = channel.complete();
    const std::string code =
        complete ? formatted("%u (0x%04X)", worst.code, worst.code) : std::string("----");
    // A channel that was not measured as found shows a dash, not a "nan"
    // that would look like a broken reading.
    const std::string asFound =
        source == AsFoundSource::None || (source == AsFoundSource::Measured && !channel.selected)
            ? formatted("%17s", "-")
            : formatted("%17.2f", channel.asFoundError);
    // Sized for its numbers: the error of a huge offset's readings runs to
    // hundreds of digits, and a cut line would run every row into one.
    const std::string line =
        complete ? formatted("%7d  %10s  %s  %16.2f  %8.3f  %s", channel.channel,
                             channel.selected ? "yes" : "no", asFound.c_str(), worst.error,
                             countsToMillivolts(worst.error, range), code.c_str())
                 : formatted("%7d  %10s  %s  %16s  %8s  %s", channel.channel,
                             channel.selected ? "yes" : "no", asFound.c_str(), "----", "----",
                             code.c_str());
    table += line;
    if (tolerance) {
      const std::string verdict = !channel.selected ? std::string("-")
                                  : std::string(toleranceVerdict(channel, *tolerance)) == "fail"
                                      ? std::string("FAIL")
                                      : std::string(toleranceVerdict(channel, *tolerance));
      table += formatted("%*s%s", static_cast<int>(16 - std::min<std::size_t>(code.size(), 15)), "",
                         verdict.c_str());
    }
    table += '\n';
  }
  return table;
}

}  // namespace quorin::record
