/*
 * Names, classifies and bounds what a bench description may hold. Operation values and their
 * library names share one table in enum order. boardKind, targetChannelCount and targetHasAdInputs
 * each read a product ID independently. defaultBenchDescription builds the bench that JSON
 * descriptions start from and override. validateBenchDescription walks a finished description:
 * boards first, then the bench-wide numbers and the fault lists. It throws through failField at
 * the first field outside its limits, so a caller gets one complaint at a time.
 */
#include "sim/bench_description.h"

#include <set>
#include <sstream>

namespace quorin::sim {

namespace {

// Indexed by the Operation value, so the order must follow the enum's declaration; operationName
// and operationFromName both rely on it.
constexpr std::array<const char*, kOperationCount> kOperationNames{
    "QueryDeviceInfo",  "ADC_SetConfig",    "ADC_SetCal",     "DACSetBoardRange",
    "DACSetChannelCal", "KORVAX_FlashRead", "DACMultiDirect", "ADC_GetScanV",
    "DIO_Configure",    "DIO_WriteAll",     "DIO_ReadAll"};

// Limits that keep a bench physical; past them a description is a typo.
constexpr double kMaxGainError = 0.5;
// The bound, in either sign, for every offset, bow, cubic, bit-step, warm-up and ground-difference
// voltage.
constexpr double kMaxVolts = 20.0;
// A day: longer than any board takes to warm up.
constexpr double kMaxWarmUpMs = 86'400'000.0;
// Used only for a target's two A/D input voltages, which may go well past the output limit.
constexpr double kMaxAdInputVolts = 1000.0;
constexpr double kMaxNoiseVolts = 1.0;

// Default stream formatting gives six significant digits, so the warm-up limit 86400000 prints as
// 8.64e+07 in a message.
std::string formatNumber(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

// Both ends are inclusive, so low and high themselves pass; an infinity fails like any other
// out-of-range value.
void checkNumber(double value, double low, double high, const std::string& source,
                 const std::string& field) {
  if (!(value >= low && value <= high)) {  // also refuses NaN
    failField(source, field,
              "must be a number from " + formatNumber(low) + " to " + formatNumber(high));
  }
}

// Works on the raw millisecond count, so 0 and 60000 are both accepted and a negative duration is
// refused.
void checkLatency(std::chrono::milliseconds value, const std::string& source,
                  const std::string& field) {
  if (value.count() < 0 || value.count() > kMaxLatencyMs) {
    failField(source, field, "must be from 0 to " + std::to_string(kMaxLatencyMs) + " ms");
  }
}

}  // namespace

// Every check here and in the JSON reader ends in this throw, so each complaint reads "source:
// field: problem" with nothing added.
void failField(const std::string& source, const std::string& field, const std::string& problem) {
  throw BenchDescriptionError(source + ": " + field + ": " + problem);
}

std::string indexedField(const std::string& field, std::size_t i) {
  return field + "[" + std::to_string(i) + "]";
}

// at() throws std::out_of_range for an Operation cast from 11 or more instead of reading past the
// table.
const char* operationName(Operation operation) {
  return kOperationNames.at(static_cast<std::size_t>(operation));
}

// A linear, exact, case-sensitive comparison: the position found is the enum value, and any other
// text gives nullopt.
std::optional<Operation> operationFromName(std::string_view name) {
  for (std::size_t i = 0; i < kOperationNames.size(); ++i) {
    if (name == kOperationNames[i]) return static_cast<Operation>(i);
  }
  return std::nullopt;
}

// Both ranges are inclusive; an ID in neither is Other, and validation then allows it no channel
// entries.
BoardKind boardKind(std::uint32_t productId) {
  if (productId >= 0x8040 && productId <= 0x805F) return BoardKind::Reference;
  if (productId >= 0x8060 && productId <= 0x807F) return BoardKind::Target;
  return BoardKind::Other;
}

// Bits 1 and 2 pick the count. 0x8062 gives (0x8062 >> 1) & 3 = 1, so 12 channels; 0x8067 gives 3,
// so 4. It reads only those bits, so it answers for any ID, target or not.
std::uint32_t targetChannelCount(std::uint32_t productId) {
  constexpr std::array<std::uint32_t, 4> kCounts{16, 12, 8, 4};
  return kCounts[(productId >> 1) & 3u];
}

// Bit 0 clear means A/D inputs: 0x8060 has them, 0x8061 does not.
bool targetHasAdInputs(std::uint32_t productId) {
  return (productId & 1u) == 0;
}

BenchDescription defaultBenchDescription() {
  BenchDescription bench;

  BoardDescription reference;
  reference.index = 0;
  reference.productId = 0x8040;
  reference.gainError = 0.0008;
  reference.offsetVolts = -0.003;
  bench.boards.push_back(reference);

  // Errors as a batch of real boards shows them: each channel its own.
  constexpr std::array<double, 16> kGainPercent{0.25, -0.18, 0.32, -0.41, 0.12, -0.27, 0.36, -0.09,
                                                0.21, -0.33, 0.15, -0.22, 0.38, -0.14, 0.29, -0.35};
  constexpr std::array<double, 16> kOffsetMillivolts{23, -17, 41, -32, 12, -45, 28, -8,
                                                     36, -21, 15, -38, 19, -26, 33, -11};
  BoardDescription target;
  target.index = 1;
  // Bits 1 and 2 clear give 16 channels, and bit 0 clear gives A/D inputs, so the sixteen entries
  // below exactly fill what validation allows.
  target.productId = 0x8060;
  for (std::size_t k = 0; k < kGainPercent.size(); ++k) {
    // Percent and millivolts become a fraction and volts: channel 0 gets gain 0.0025 and offset
    // 0.023 V. The braces fill gainError, offsetVolts, bowVolts and connected, in that order.
    target.channels.push_back({kGainPercent[k] / 100.0, kOffsetMillivolts[k] / 1000.0, 0.0, true});
  }
  // No bow: a two-point line can take out gain and offset errors but not a
  // bow, and the default bench is the one on which a new user sees the
  // calibration work. Bows are for bench files (see benches/example.json).
  target.adInputsVolts = {2.5, -1.25};
  bench.boards.push_back(target);

  return bench;
}

void validateBenchDescription(const BenchDescription& description, const std::string& source) {
  // Indices seen so far: insert answers false for a second board at the same index.
  std::set<std::uint32_t> indices;
  for (std::size_t b = 0; b < description.boards.size(); ++b) {
    const BoardDescription& board = description.boards[b];
    const std::string field = indexedField("boards", b);
    if (board.index >= kMaxDevices) failField(source, field + ".index", "must be from 0 to 31");
    if (!indices.insert(board.index).second) {
      failField(source, field + ".index",
                "another board already sits at index " + std::to_string(board.index));
    }
    // Checked on every board, whatever its kind.
    checkNumber(board.gainError, -kMaxGainError, kMaxGainError, source, field + ".gainError");
    checkNumber(board.offsetVolts, -kMaxVolts, kMaxVolts, source, field + ".offsetVolts");
    // Only targets may list channels, and no more than their product ID's count, so a reference or
    // Other board with any channel entry fails here.
    const std::size_t channels =
        boardKind(board.productId) == BoardKind::Target ? targetChannelCount(board.productId) : 0;
    if (board.channels.size() > channels) {
      failField(source, field + ".channels",
                std::to_string(board.channels.size()) + " channels given, but the product ID has " +
                    std::to_string(channels));
    }
    for (std::size_t c = 0; c < board.channels.size(); ++c) {
      const ChannelDescription& channel = board.channels[c];
      const std::string at = indexedField(field + ".channels", c);
      checkNumber(channel.gainError, -kMaxGainError, kMaxGainError, source, at + ".gainError");
      checkNumber(channel.offsetVolts, -kMaxVolts, kMaxVolts, source, at + ".offsetVolts");
      checkNumber(channel.bowVolts, -kMaxVolts, kMaxVolts, source, at + ".bowVolts");
      checkNumber(channel.cubicVolts, -kMaxVolts, kMaxVolts, source, at + ".cubicVolts");
      // Each of the four bit-step errors is named by its position, e.g.
      // "boards[1].channels[0].majorBitErrorsVolts[2]".
      for (std::size_t bit = 0; bit < channel.majorBitErrorsVolts.size(); ++bit) {
        checkNumber(channel.majorBitErrorsVolts[bit], -kMaxVolts, kMaxVolts, source,
                    indexedField(at + ".majorBitErrorsVolts", bit));
      }
    }
    checkNumber(board.warmUpVolts, -kMaxVolts, kMaxVolts, source, field + ".warmUpVolts");
    // A warm-up time of 0 is allowed and stands for a board that is already warm.
    checkNumber(board.warmUpMs, 0, kMaxWarmUpMs, source, field + ".warmUpMs");
    for (std::size_t i = 0; i < board.adInputsVolts.size(); ++i) {
      checkNumber(board.adInputsVolts[i], -kMaxAdInputVolts, kMaxAdInputVolts, source,
                  indexedField(field + ".adInputsVolts", i));
    }
  }
  checkNumber(description.groundDifferenceVolts, -kMaxVolts, kMaxVolts, source,
              "groundDifferenceVolts");
  // Noise is a standard deviation, so it may not be negative.
  checkNumber(description.noiseVolts, 0.0, kMaxNoiseVolts, source, "noiseVolts");
  checkLatency(description.latencies.identityLoad, source, "latencyMs.identityLoad");
  checkLatency(description.latencies.upload, source, "latencyMs.upload");
  checkLatency(description.latencies.scan, source, "latencyMs.scan");

  const Faults& faults = description.faults;
  for (std::size_t i = 0; i < faults.statuses.size(); ++i) {
    const StatusFault& fault = faults.statuses[i];
    const std::string field = indexedField("faults.statuses", i);
    // An Operation cast from a number can lie past the eleven named ones.
    if (static_cast<std::size_t>(fault.operation) >= kOperationCount) {
      failField(source, field + ".operation", "is not an operation of the device library");
    }
    // Calls are counted from 1, so firstCall 0 could never match. lastCall 0 stays the no-end
    // marker, so a window from 3 to 0 is accepted but one from 5 to 3 is not.
    if (fault.firstCall == 0) failField(source, field + ".firstCall", "calls count from 1");
    if (fault.lastCall != 0 && fault.lastCall < fault.firstCall) {
      failField(source, field + ".lastCall", "must be 0 (no end) or at least firstCall");
    }
  }
  for (std::size_t i = 0; i < faults.channelCals.size(); ++i) {
    // At most sixteen output channels, whatever the target's product ID says.
    if (faults.channelCals[i].channel >= 16) {
      failField(source, indexedField("faults.channelCals", i) + ".channel", "must be from 0 to 15");
    }
  }
  for (std::size_t i = 0; i < faults.unplugs.size(); ++i) {
    if (faults.unplugs[i].device >= kMaxDevices) {
      failField(source, indexedField("faults.unplugs", i) + ".device", "must be from 0 to 31");
    }
  }
  for (std::size_t i = 0; i < faults.readings.size(); ++i) {
    // kScanInputs bounds the reference inputs a reading fault may name.
    if (faults.readings[i].input >= kScanInputs) {
      failField(source, indexedField("faults.readings", i) + ".input", "must be from 0 to 15");
    }
  }
}

}  // namespace quorin::sim
