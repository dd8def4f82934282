/*
 * Checks the simulated bench's own model: which boards answer at which index, what each board kind
 * accepts, how a target output's voltage follows its code, range and configured errors, and how
 * the reference board reads those outputs, along with the flash and digital-line views of the
 * target. Most tests build a bench from a BenchDescription, set the target's range and the
 * reference's input ranges, drive codes through DACMultiDirect, and read volts back with scan or
 * outputVolts, comparing them with idealVolts. Observers such as channelTable, adcConfig,
 * boardRange, dioState and lastOutputCode expose internal state without the device calls.
 */
#include "sim/simulated_bench.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "sim/tests/bench_test_support.h"

namespace quorin::sim {
namespace {

using testing::configureReference;
using testing::scan;

// Board indices on the default bench: the reference board at 0, the 16-channel target at 1.
constexpr std::uint32_t kReference = 0;
constexpr std::uint32_t kTarget = 1;

// targetCode is the argument to DACSetBoardRange and referenceCode is the reference input range
// code. span and offset give the ideal volts of a code.
struct RangeRow {
  std::uint32_t targetCode;
  std::uint8_t referenceCode;
  double span;
  double offset;
};
// Each target range read on the reference range that covers the same volts.
constexpr RangeRow kRanges[] = {{0, 2, 5, 0.0}, {1, 3, 10, 0.5}, {2, 0, 10, 0.0}, {3, 1, 20, 0.5}};

// For range {1, 3, 10, 0.5}, code 0xF000 gives (0.9375 - 0.5) × 10 = 4.375 V, and code 0 gives -5
// V.
double idealVolts(double code, const RangeRow& range) {
  return (code / 65536.0 - range.offset) * range.span;
}
// The inverse of idealVolts in fractional counts. Range 1 maps 4.375 V back to 61440, which is
// 0xF000.
double counts(double volts, const RangeRow& range) {
  return (volts / range.span + range.offset) * 65536.0;
}

// A board with only an index and a product ID; every other field keeps the BoardDescription
// default.
BoardDescription board(std::uint32_t index, std::uint32_t productId) {
  BoardDescription description;
  description.index = index;
  description.productId = productId;
  return description;
}

// The default bench with noise off, so readings can be compared to within half a count.
BenchDescription quietDefaultBench() {
  BenchDescription bench = defaultBenchDescription();
  bench.noiseVolts = 0.0;
  return bench;
}

// Drives the first channels entries of the target with one code in a single DACMultiDirect call.
void driveAll(DeviceLibrary& library, std::uint16_t code, std::uint32_t channels = 16) {
  std::vector<DacEntry> entries;
  for (std::uint16_t channel = 0; channel < channels; ++channel) entries.push_back({channel, code});
  ASSERT_EQ(library.DACMultiDirect(kTarget, entries.data(), channels), kStatusOk);
}

TEST(SimulatedBench, BoardsAnswerDiscoveryWithTheirProductIds) {
  BenchDescription description;
  description.boards = {board(2, 0x8040), board(5, 0x8061), board(31, 0x8080)};
  SimulatedBench bench(description);
  for (std::uint32_t index = 0; index < 32; ++index) {
    // A sentinel that shows whether a failed discovery wrote a product ID.
    std::uint32_t id = 0xDEAD;
    const Status status = bench.QueryDeviceInfo(index, id, 0, 0, 0, 0);
    if (index == 2 || index == 5 || index == 31) {
      EXPECT_EQ(status, kStatusOk) << index;
    } else {
      EXPECT_NE(status, kStatusOk) << index;
      EXPECT_EQ(id, 0xDEADu) << "product ID written for an empty index " << index;
    }
  }
  std::uint32_t id = 0;
  bench.QueryDeviceInfo(5, id, 0, 0, 0, 0);
  EXPECT_EQ(id, 0x8061u);
  // Index 32 lies past the 0 to 31 loop above and must also fail.
  EXPECT_NE(bench.QueryDeviceInfo(32, id, 0, 0, 0, 0), kStatusOk);
  // A board of another kind answers discovery and nothing else.
  EXPECT_EQ(bench.DACSetBoardRange(31, 0), kStatusNotSupported);
}

TEST(SimulatedBench, DefaultBenchHasRealisticErrorsThatDifferPerChannel) {
  const BenchDescription bench = defaultBenchDescription();
  ASSERT_EQ(bench.boards.size(), 2u);
  EXPECT_EQ(bench.boards[0].index, 0u);
  EXPECT_EQ(bench.boards[0].productId, 0x8040u);
  EXPECT_EQ(bench.boards[1].index, 1u);
  EXPECT_EQ(bench.boards[1].productId, 0x8060u);
  const auto& channels = bench.boards[1].channels;
  ASSERT_EQ(channels.size(), 16u);
  for (std::size_t k = 0; k < channels.size(); ++k) {
    // Each gain error lies between 0.05 % and 0.5 % in magnitude, and each offset between 5 mV and
    // 100 mV, so that the channels' errors are large enough to measure yet plausible.
    EXPECT_GT(std::abs(channels[k].gainError), 0.0005) << k;
    EXPECT_LT(std::abs(channels[k].gainError), 0.005) << k;
    EXPECT_GT(std::abs(channels[k].offsetVolts), 0.005) << k;
    EXPECT_LT(std::abs(channels[k].offsetVolts), 0.1) << k;
    for (std::size_t j = 0; j < k; ++j) {
      EXPECT_NE(channels[k].gainError, channels[j].gainError) << k << " and " << j;
    }
  }
  // Linear errors only, so that a calibration can remove them entirely.
  EXPECT_TRUE(std::all_of(channels.begin(), channels.end(),
                          [](const ChannelDescription& c) { return c.bowVolts == 0.0; }));
  EXPECT_GT(bench.noiseVolts, 0.0);
  EXPECT_LT(bench.noiseVolts, 100e-6);
}

// What makes every later "calibration works" test meaningful: the bench shows
// exactly the errors it was given, and a table that inverts them removes them.
class PhysicsCheck : public ::testing::TestWithParam<RangeRow> {};

TEST_P(PhysicsCheck, IdentityTablesShowExactlyTheConfiguredGainAndOffset) {
  const RangeRow range = GetParam();
  SimulatedBench bench(quietDefaultBench());
  configureReference(bench, kReference, range.referenceCode);
  ASSERT_EQ(bench.DACSetBoardRange(kTarget, range.targetCode), kStatusOk);
  const BenchDescription description = defaultBenchDescription();
  const auto& channels = description.boards[1].channels;
  // Half a count of the range. For span 10 this is 10 / 65536 / 2, about 76 µV, which allows for
  // the reading's 16-bit quantisation.
  const double halfLsb = range.span / 65536.0 / 2.0;
  for (const std::uint16_t code : {std::uint16_t{0x1000}, std::uint16_t{0x8000},
                                   std::uint16_t{12345}, std::uint16_t{0xF000}}) {
    driveAll(bench, code);
    const auto volts = scan(bench, kReference);
    for (std::size_t k = 0; k < channels.size(); ++k) {
      // The bow term 4u(1 - u) is 0 at both ends of the code range and reaches bowVolts at
      // mid-scale.
      const double u = code / 65535.0;
      const double expected = idealVolts(code, range) * (1.0 + channels[k].gainError) +
                              channels[k].offsetVolts + channels[k].bowVolts * 4 * u * (1 - u);
      EXPECT_NEAR(volts[k], expected, halfLsb * 1.0001) << "channel " << k << " code " << code;
      // A 16-bit reading of the input's range: a whole number of counts.
      const double readCounts = counts(volts[k], range);
      // A reading converted back to counts must be a whole number, which confirms the reference
      // returns quantised values.
      EXPECT_DOUBLE_EQ(readCounts, std::round(readCounts)) << k;
    }
  }
}

TEST_P(PhysicsCheck, HandMadeInvertingTableReadsWithinOneCountOfTheIdeal) {
  const RangeRow range = GetParam();
  testing::InTemporaryDirectory directory;
  SimulatedBench bench(quietDefaultBench());
  configureReference(bench, kReference, range.referenceCode);
  ASSERT_EQ(bench.DACSetBoardRange(kTarget, range.targetCode), kStatusOk);
  // Channel 5: -0.27 % and -45 mV, no bow. The table asks, for each code i,
  // for the raw code whose output is the ideal voltage of i.
  constexpr std::uint32_t kChannel = 5;
  // With the -0.27 % gain and -45 mV offset on range 1, code 0x8000 wants 0 V. The raw voltage is
  // (0 + 0.045) / 0.9973, about 0.04512 V, or (0.004512 + 0.5) × 65536 ≈ 33063.7 counts, so entry
  // 0x8000 holds 33064.
  const ChannelDescription errors = defaultBenchDescription().boards[1].channels[kChannel];
  ASSERT_EQ(errors.bowVolts, 0.0);
  CorrectionTable table{};
  for (std::size_t i = 0; i < table.size(); ++i) {
    const double wanted = idealVolts(static_cast<double>(i), range);
    const double raw = counts((wanted - errors.offsetVolts) / (1.0 + errors.gainError), range);
    // Near the ends, the raw code needed falls outside 0 to 65535, so it is clamped there; that is
    // why the checks below avoid the extremes.
    table[i] = static_cast<std::uint16_t>(std::clamp(std::round(raw), 0.0, 65535.0));
  }
  testing::writeFile("Cal5.txt", testing::correctionFileText(table));
  ASSERT_EQ(bench.DACSetChannelCal(kTarget, kChannel, "Cal5.txt"), kStatusOk);
  EXPECT_EQ(bench.channelTable(kTarget, kChannel), table);

  // Away from the ends, where the table runs into its clamps.
  for (const std::uint16_t code :
       {std::uint16_t{0x1000}, std::uint16_t{0x4000}, std::uint16_t{0x8000}, std::uint16_t{54321},
        std::uint16_t{0xF000}}) {
    driveAll(bench, code);
    const double read = counts(scan(bench, kReference)[kChannel], range);
    // One count of slack covers the table's rounding together with the reading's quantisation.
    EXPECT_NEAR(read, code, 1.0) << "code " << code;
  }
  // The uncorrected neighbours still show their errors.
  driveAll(bench, 0xF000);
  // Channel 4 keeps its identity table, so its error is still more than 10 counts.
  EXPECT_GT(std::abs(counts(scan(bench, kReference)[4], range) - 0xF000), 10.0);
}

INSTANTIATE_TEST_SUITE_P(EveryRange, PhysicsCheck, ::testing::ValuesIn(kRanges));

TEST(SimulatedBench, SelfCalibrationRemovesTheReferencesOwnError) {
  BenchDescription description = quietDefaultBench();
  // The reference board's own gain and offset errors, which only self-calibration removes.
  description.boards[0].gainError = 0.002;
  description.boards[0].offsetVolts = 0.01;
  SimulatedBench bench(description);
  std::array<std::uint8_t, kAdcConfigSize> config{};
  config.fill(1);  // ±10 V
  std::uint32_t size = kAdcConfigSize;
  ASSERT_EQ(bench.ADC_SetConfig(kReference, config.data(), size), kStatusOk);
  ASSERT_EQ(bench.DACSetBoardRange(kTarget, 3), kStatusOk);
  driveAll(bench, 0xF000);
  const double truth = bench.outputVolts(kTarget, 0);
  // One count of a 20 V span, about 305 µV.
  const double lsb = 20.0 / 65536.0;

  EXPECT_NEAR(scan(bench, kReference)[0], truth * 1.002 + 0.01, lsb);
  EXPECT_FALSE(bench.selfCalibrated(kReference));
  // Only the exact ":AUTO:" keyword self-calibrates. Lower case, a file name and a null pointer
  // are all refused and leave the flag unset.
  EXPECT_NE(bench.ADC_SetCal(kReference, ":auto:"), kStatusOk);
  EXPECT_NE(bench.ADC_SetCal(kReference, "Cal0.txt"), kStatusOk);
  EXPECT_NE(bench.ADC_SetCal(kReference, nullptr), kStatusOk);
  EXPECT_FALSE(bench.selfCalibrated(kReference));
  ASSERT_EQ(bench.ADC_SetCal(kReference, ":AUTO:"), kStatusOk);
  EXPECT_TRUE(bench.selfCalibrated(kReference));
  EXPECT_NEAR(scan(bench, kReference)[0], truth, lsb / 2);
  // A new range on an input needs a new self-calibration.
  config[0] = 3;
  ASSERT_EQ(bench.ADC_SetConfig(kReference, config.data(), size), kStatusOk);
  EXPECT_FALSE(bench.selfCalibrated(kReference));
}

TEST(SimulatedBench, ConfigurationRefusesWhatTheBoardsCannotDo) {
  SimulatedBench bench;
  std::array<std::uint8_t, kAdcConfigSize> config{};
  config.fill(2);
  std::uint32_t size = kAdcConfigSize;
  ASSERT_EQ(bench.ADC_SetConfig(kReference, config.data(), size), kStatusOk);
  EXPECT_EQ(bench.adcConfig(kReference), config);

  auto bad = config;
  // Reference range codes run from 0 to 3, as in kRanges, so 4 is refused.
  bad[7] = 4;  // no such reference range
  EXPECT_NE(bench.ADC_SetConfig(kReference, bad.data(), size), kStatusOk);
  std::uint32_t shortSize = kAdcConfigSize - 1;
  EXPECT_NE(bench.ADC_SetConfig(kReference, config.data(), shortSize), kStatusOk);
  EXPECT_NE(bench.ADC_SetConfig(kReference, nullptr, size), kStatusOk);
  // None of the three refused blocks replaced the accepted one.
  EXPECT_EQ(bench.adcConfig(kReference), config) << "a refused block must change nothing";

  // No range has been set since construction, so the target reports none.
  EXPECT_EQ(bench.boardRange(kTarget), std::nullopt);
  EXPECT_EQ(bench.DACSetBoardRange(kTarget, 2), kStatusOk);
  EXPECT_NE(bench.DACSetBoardRange(kTarget, 4), kStatusOk);
  EXPECT_EQ(bench.boardRange(kTarget), 2u);

  // Each board does only what its kind does.
  EXPECT_EQ(bench.DACSetBoardRange(kReference, 0), kStatusNotSupported);
  EXPECT_EQ(bench.ADC_SetConfig(kTarget, config.data(), size), kStatusNotSupported);
  EXPECT_EQ(bench.ADC_SetCal(kTarget, ":AUTO:"), kStatusNotSupported);
  EXPECT_EQ(bench.DACSetChannelCal(kReference, 0, ":1TO1:"), kStatusNotSupported);
  // Index 7 holds no board, which gives a different status from a board of the wrong kind.
  EXPECT_EQ(bench.DACSetBoardRange(7, 0), kStatusNoBoard);
}

TEST(SimulatedBench, MultiDirectSetsTheListedChannelsOnlyAndRefusesAWrongChannelWhole) {
  SimulatedBench bench;
  const DacEntry entries[] = {{0, 100}, {1, 200}, {2, 300}, {3, 400}, {4, 500}};
  // The count of 4 limits the write, so the fifth entry, for channel 4, is never applied.
  ASSERT_EQ(bench.DACMultiDirect(kTarget, entries, 4), kStatusOk);
  EXPECT_EQ(bench.lastOutputCode(kTarget, 3), 400);
  EXPECT_EQ(bench.lastOutputCode(kTarget, 4), std::nullopt) << "beyond the entry count";

  // Channel 16 does not exist, so the whole list is refused and channel 5, listed first, is not
  // set either.
  const DacEntry wrong[] = {{5, 1}, {16, 2}};
  EXPECT_NE(bench.DACMultiDirect(kTarget, wrong, 2), kStatusOk);
  EXPECT_EQ(bench.lastOutputCode(kTarget, 5), std::nullopt);
  EXPECT_NE(bench.DACMultiDirect(kTarget, nullptr, 1), kStatusOk);
  // A null list with a count of 0 is accepted as an empty write.
  EXPECT_EQ(bench.DACMultiDirect(kTarget, nullptr, 0), kStatusOk);

  // A 4-channel target has no channel 4.
  BenchDescription small;
  // The test treats product 0x8066 as a 4-channel target.
  small.boards = {board(1, 0x8066)};
  SimulatedBench four(small);
  EXPECT_NE(four.DACMultiDirect(kTarget, entries, 5), kStatusOk);
  EXPECT_EQ(four.DACMultiDirect(kTarget, entries, 4), kStatusOk);
}

TEST(SimulatedBench, WiringGroundDifferenceAndUnconnectedInputs) {
  // A 4-channel target, channel 2 left unconnected, target ground 50 mV up.
  BenchDescription description;
  description.noiseVolts = 0.0;
  // The target's ground sits 50 mV above the reference's, which adds 0.05 V to every connected
  // input's reading.
  description.groundDifferenceVolts = 0.05;
  BoardDescription target = board(1, 0x8066);
  target.channels.resize(4);
  target.channels[2].connected = false;
  description.boards = {board(0, 0x8040), target};
  SimulatedBench bench(description);
  configureReference(bench, kReference, 3);
  ASSERT_EQ(bench.DACSetBoardRange(kTarget, 1), kStatusOk);
  driveAll(bench, 0xF000, 4);

  const RangeRow range = kRanges[1];
  const auto volts = scan(bench, kReference);
  for (std::size_t input : {0u, 1u, 3u}) {
    // Code 0xF000 on range 1 is 4.375 V, read as 4.425 V here, to within half a count of a 10 V
    // span.
    EXPECT_NEAR(volts[input], idealVolts(0xF000, range) + 0.05, 10.0 / 65536 / 2) << input;
  }
  // Exactly 0 V: no ground difference, no noise where nothing is wired.
  EXPECT_EQ(volts[2], 0.0);
  // Inputs 4 and up have no target channel wired to them and also read exactly 0 V.
  for (std::size_t input = 4; input < kScanInputs; ++input) EXPECT_EQ(volts[input], 0.0) << input;
}

// The shapes beyond gain, offset and bow, exactly as sim/README.md gives
// them: the S of the cubic, the steps of the major bits, and a warm-up drift
// that decays from the moment the bench was made.
TEST(SimulatedBench, TheCubicTheMajorBitStepsAndTheWarmUpShapeTheOutputs) {
  BenchDescription description = quietDefaultBench();
  auto& channels = description.boards[1].channels;
  // Clears every channel's errors, so the checks below see only the shape under test.
  for (auto& channel : channels) channel = {};
  channels[0].cubicVolts = 0.002;
  // The first element belongs to bit 15 and the last to bit 12: code 0x8000 shows only the 60 µV
  // of the first element.
  channels[1].majorBitErrorsVolts = {60e-6, -30e-6, 20e-6, 10e-6};
  SimulatedBench bench(description);
  ASSERT_EQ(bench.DACSetBoardRange(kTarget, 1), kStatusOk);  // ±5 V
  const RangeRow range = kRanges[1];
  const auto error = [&](SimulatedBench& board, std::uint32_t channel, std::uint16_t code) {
    driveAll(board, code);
    return board.outputVolts(kTarget, channel) - idealVolts(code, range);
  };
  // u = 0.79 and 0.21, where the cubic peaks; 0 at both ends and mid-scale.
  const auto high = static_cast<std::uint16_t>(std::lround(65535 * (1 + 1 / std::sqrt(3)) / 2));
  const auto low = static_cast<std::uint16_t>(65535 - high);
  EXPECT_NEAR(error(bench, 0, high), 0.002, 1e-8);
  EXPECT_NEAR(error(bench, 0, low), -0.002, 1e-8);
  for (const std::uint16_t code : {std::uint16_t{0}, std::uint16_t{0x8000}, std::uint16_t{65535}}) {
    EXPECT_NEAR(error(bench, 0, code), 0.0, 1e-7) << code;  // 0x8000 is u = 0.500008
  }
  // Each of the four highest bits adds its error while it is set: across
  // the major carry the output steps by e15 - e14 - e13 - e12.
  EXPECT_NEAR(error(bench, 1, 0x0FFF), 0.0, 1e-12);
  // 0x7FFF sets bits 14, 13 and 12, giving -30 + 20 + 10 = 0 µV. 0x8000 gives 60 µV, so the step
  // across the carry is the full 60 µV.
  EXPECT_NEAR(error(bench, 1, 0x7FFF), (-30 + 20 + 10) * 1e-6, 1e-12);
  EXPECT_NEAR(error(bench, 1, 0x8000), 60e-6, 1e-12);
  // 0xF000 sets all four bits: 60 - 30 + 20 + 10 = 60 µV.
  EXPECT_NEAR(error(bench, 1, 0xF000), (60 - 30 + 20 + 10) * 1e-6, 1e-12);

  // Every channel of a warming board carries the drift, a little less on
  // every later reading: 50 mV with a minute's time constant has lost well
  // under a tenth in the test's first seconds.
  description.boards[1].warmUpVolts = 0.05;
  // 50 mV decaying with a 60 s time constant. The drift is added to every channel of the board.
  description.boards[1].warmUpMs = 60'000;
  SimulatedBench warming(description);
  ASSERT_EQ(warming.DACSetBoardRange(kTarget, 1), kStatusOk);
  const double first = error(warming, 2, 0x8000);
  // The first reading has lost less than a tenth of the 50 mV, and never exceeds the starting
  // drift.
  EXPECT_GT(first, 0.045);
  EXPECT_LE(first, 0.05);
  // Channel 7 is read after channel 2, so its drift can only be the same or smaller.
  EXPECT_LE(error(warming, 7, 0x8000), first);
}

TEST(SimulatedBench, OutputsAreHeldWithinTheRails) {
  BenchDescription description = quietDefaultBench();
  description.boards[1].channels[0].gainError = 0.01;
  description.boards[1].channels[0].offsetVolts = 0.2;
  description.boards[1].channels[0].bowVolts = 0.0;
  SimulatedBench bench(description);
  ASSERT_EQ(bench.DACSetBoardRange(kTarget, 0), kStatusOk);  // 0..5 V
  // Before any code is written, the output is 0 V.
  EXPECT_EQ(bench.outputVolts(kTarget, 0), 0.0) << "outputs power up at 0 V";
  driveAll(bench, 0xFFFF);
  // Code 0xFFFF on 0 to 5 V would give about 4.99992 × 1.01 + 0.2 ≈ 5.25 V, which is held at the 5
  // V rail.
  EXPECT_EQ(bench.outputVolts(kTarget, 0), 5.0);
  ASSERT_EQ(bench.DACSetBoardRange(kTarget, 3), kStatusOk);  // ±10 V
  driveAll(bench, 0);
  // On ±10 V, code 0 gives -10.1 + 0.2 = -9.9 V, within the rails, so it is not clamped.
  EXPECT_DOUBLE_EQ(bench.outputVolts(kTarget, 0), -10.0 * 1.01 + 0.2);

  // A reference range narrower than the output pins its code at the ends.
  configureReference(bench, kReference, 2);  // 0..5 V
  // The output is still the -9.9 V of code 0, below the reference's 0 V floor, so the reading pins
  // at code 0.
  EXPECT_EQ(scan(bench, kReference)[0], 0.0);
  driveAll(bench, 0xF000);
  // Code 0xF000 gives 8.75 × 1.01 + 0.2 ≈ 9.04 V, above the 0 to 5 V range, so the reading pins at
  // its top code, 65535 counts.
  EXPECT_EQ(scan(bench, kReference)[0], 5.0 * 65535 / 65536);
}

TEST(SimulatedBench, NoiseIsDeterministicForASeed) {
  // Fifty readings of input 3 from a fresh bench with 1 mV noise and the given seed.
  auto readings = [](std::uint64_t seed) {
    BenchDescription description = defaultBenchDescription();
    description.noiseVolts = 1e-3;
    description.seed = seed;
    SimulatedBench bench(description);
    configureReference(bench, kReference, 1);
    driveAll(bench, 0x8000);
    std::vector<double> values;
    for (int i = 0; i < 50; ++i) values.push_back(scan(bench, kReference)[3]);
    return values;
  };
  const auto first = readings(7);
  EXPECT_EQ(first, readings(7));
  EXPECT_NE(first, readings(8));
  const double mean =
      std::accumulate(first.begin(), first.end(), 0.0) / static_cast<double>(first.size());
  const ChannelDescription channel = defaultBenchDescription().boards[1].channels[3];
  // The noise averages out near channel 3's offset, within 0.5 mV over 50 readings.
  EXPECT_NEAR(mean, channel.offsetVolts, 0.5e-3);
  // The peak-to-peak spread must exceed 1 mV, which shows the noise is really applied.
  EXPECT_GT(
      *std::max_element(first.begin(), first.end()) - *std::min_element(first.begin(), first.end()),
      1e-3);
}

TEST(SimulatedBench, TargetsWithAdInputsReturnThemAsScanValuesZeroAndOne) {
  SimulatedBench bench;
  std::array<double, kScanInputs> volts{};
  // The 7.0 filling shows which entries the scan writes.
  volts.fill(7.0);
  ASSERT_EQ(bench.ADC_GetScanV(kTarget, volts), kStatusOk);
  // The default target's scan returns fixed values, 2.5 V and -1.25 V, in entries 0 and 1 only,
  // and leaves the rest untouched.
  EXPECT_EQ(volts[0], 2.5);
  EXPECT_EQ(volts[1], -1.25);
  EXPECT_EQ(volts[2], 7.0);

  BenchDescription description;
  description.boards = {board(1, 0x8061)};
  // A board of product 0x8061 at index 1 refuses a scan, and so does the empty index 9; neither
  // writes into the array.
  SimulatedBench without(description);
  volts.fill(7.0);
  EXPECT_NE(without.ADC_GetScanV(kTarget, volts), kStatusOk);
  EXPECT_NE(without.ADC_GetScanV(9, volts), kStatusOk);
  EXPECT_TRUE(std::all_of(volts.begin(), volts.end(), [](double v) { return v == 7.0; }));
}

TEST(SimulatedBench, FlashHoldsEachChannelsTableAtItsOwnBlock) {
  testing::InTemporaryDirectory directory;
  SimulatedBench bench;
  for (std::uint32_t channel = 0; channel < 16; ++channel) {
    ASSERT_EQ(bench.DACSetChannelCal(kTarget, channel, ":1TO1:"), kStatusOk);
  }
  std::uint16_t word = 0;
  std::uint32_t count = 2;
  // Channel 0's entry 0xAAAA sits at byte 0x15554, and the identity holds 0xAAAA there. count
  // keeps its 2 bytes on success.
  ASSERT_EQ(bench.KORVAX_FlashRead(kTarget, 0x15554, count, &word), kStatusOk);
  EXPECT_EQ(word, 0xAAAA);
  EXPECT_EQ(count, 2u);

  CorrectionTable falling{};
  for (std::size_t i = 0; i < falling.size(); ++i)
    falling[i] = static_cast<std::uint16_t>(65535 - i);
  testing::writeFile("Cal3.txt", testing::correctionFileText(falling));
  ASSERT_EQ(bench.DACSetChannelCal(kTarget, 3, "Cal3.txt"), kStatusOk);

  // Channel 3 from byte 3 * 0x20000, word i at 2i; reading across the end of
  // channel 2 into channel 3.
  std::array<std::uint16_t, 3> words{};
  count = 6;
  // Each channel takes 0x20000 bytes, which is 65536 words. Six bytes from 2 bytes before channel
  // 3 give channel 2's last identity word, 0xFFFF, then falling entries 0 and 1, 0xFFFF and
  // 0xFFFE.
  ASSERT_EQ(bench.KORVAX_FlashRead(kTarget, 3 * 0x20000 - 2, count, words.data()), kStatusOk);
  EXPECT_EQ(count, 6u);
  EXPECT_EQ(words, (std::array<std::uint16_t, 3>{0xFFFF, 0xFFFF, 0xFFFE}));
}

TEST(SimulatedBench, FlashReadHonoursTheByteCount) {
  SimulatedBench bench;
  const std::uint32_t flashEnd = 16 * 0x20000;
  struct Case {
    const char* what;
    std::uint32_t address;
    std::uint32_t count;
    bool ok;
    std::uint32_t countAfter;
    std::size_t wordsWritten;
  };
  // countAfter is the byte count written back, and wordsWritten is how many of the four 0x1111
  // sentinels were overwritten.
  const Case cases[] = {
      {"odd count reads whole words only", 0x15554, 3, true, 2, 1},
      {"zero count reads nothing", 0x15554, 0, true, 0, 0},
      {"odd address", 0x15555, 2, false, 0, 0},
      {"running past the end reads what is there", flashEnd - 2, 4, false, 2, 1},
      {"wholly beyond the flash", flashEnd, 2, false, 0, 0},
      {"far beyond", 0xFFFFFFFE, 2, false, 0, 0},
  };
  for (const Case& c : cases) {
    std::array<std::uint16_t, 4> buffer{0x1111, 0x1111, 0x1111, 0x1111};
    std::uint32_t count = c.count;
    const Status status = bench.KORVAX_FlashRead(kTarget, c.address, count, buffer.data());
    EXPECT_EQ(status == kStatusOk, c.ok) << c.what;
    EXPECT_EQ(count, c.countAfter) << c.what;
    const auto written = static_cast<std::size_t>(
        std::count_if(buffer.begin(), buffer.end(), [](std::uint16_t w) { return w != 0x1111; }));
    EXPECT_EQ(written, c.wordsWritten) << c.what;
  }
  std::uint32_t count = 2;
  // A null buffer is refused; the reference board has no flash at all.
  EXPECT_NE(bench.KORVAX_FlashRead(kTarget, 0, count, nullptr), kStatusOk);
  EXPECT_EQ(bench.KORVAX_FlashRead(kReference, 0, count, nullptr), kStatusNotSupported);
}

// faults pairs a line number (0 to 7 for port 0, 8 to 15 for port 1) with its fault. mask is the
// configuration mask; written and read are the words written and expected back.
struct DioCase {
  const char* what;
  std::vector<std::pair<std::size_t, LineFault>> faults;
  std::uint8_t mask;
  std::uint16_t written;
  std::uint16_t read;
};

class DioLoopback : public ::testing::TestWithParam<DioCase> {};

TEST_P(DioLoopback, ReadsTheLevelsOfAll16Lines) {
  const DioCase& c = GetParam();
  BenchDescription description = defaultBenchDescription();
  // Faults are set per line on the target before the bench is built.
  for (const auto& [line, fault] : c.faults) description.boards[1].dioLines[line] = fault;
  SimulatedBench bench(description);
  std::uint8_t mask = c.mask;
  std::uint16_t data = 0xFFFF;
  ASSERT_EQ(bench.DIO_Configure(kTarget, 0, mask, data), kStatusOk);
  data = c.written;
  ASSERT_EQ(bench.DIO_WriteAll(kTarget, data), kStatusOk);
  data = 0;
  ASSERT_EQ(bench.DIO_ReadAll(kTarget, data), kStatusOk);
  // Each port's line is wired to the same line of the other port. A driving port's byte appears in
  // both halves, and undriven lines read their pull-ups as 1: mask 1 with 0x00A5 reads 0xA5A5.
  EXPECT_EQ(data, c.read) << c.what << ": read " << std::hex << data;
  EXPECT_EQ(bench.dioState(kTarget).lineLevels, c.read);
  // Only bits 0 and 1 of the mask count: 0xFD keeps only bit 0, so port 0 drives.
  EXPECT_EQ(bench.dioState(kTarget).outputMask, c.mask & 3);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, DioLoopback,
    ::testing::Values(
        DioCase{"port 0 drives, port 1 follows", {}, 1, 0x00A5, 0xA5A5},
        DioCase{"port 1 drives, port 0 follows", {}, 2, 0x5A00, 0x5A5A},
        DioCase{"the other port's byte of the word is not driven", {}, 1, 0x3C00, 0x0000},
        DioCase{"both ports inputs read the pull-ups", {}, 0, 0x0000, 0xFFFF},
        DioCase{"stuck at 0 on port 0 line 3, port 0 driving",
                {{3, LineFault::StuckAt0}},
                1,
                0x00FF,
                0xF7F7},
        DioCase{"stuck at 0 on port 0 line 3, port 1 driving",
                {{3, LineFault::StuckAt0}},
                2,
                0xFF00,
                0xFFF7},
        DioCase{"stuck at 1 on port 1 line 4", {{12, LineFault::StuckAt1}}, 1, 0x0000, 0x1000},
        DioCase{
            "broken port 1 line 3 reads its pull-up", {{11, LineFault::Broken}}, 1, 0x0000, 0x0800},
        DioCase{"broken port 0 line 7 leaves its partner pulled up",
                {{7, LineFault::Broken}},
                1,
                0x0000,
                0x8000},
        DioCase{"high mask bits select nothing", {}, 0xFD, 0x00A5, 0xA5A5}));

TEST(SimulatedBench, DigitalLinesBelongToTheTargetOnly) {
  SimulatedBench bench;
  std::uint16_t data = 0;
  EXPECT_EQ(bench.DIO_ReadAll(kTarget, data), kStatusOk);
  // With neither port configured, all 16 lines read their pull-ups.
  EXPECT_EQ(data, 0xFFFF) << "both ports start as inputs";
  EXPECT_EQ(bench.DIO_ReadAll(kReference, data), kStatusNotSupported);
  EXPECT_EQ(bench.DIO_WriteAll(kReference, data), kStatusNotSupported);
  // A board of the wrong kind gives kStatusNotSupported, while an empty index gives
  // kStatusNoBoard.
  EXPECT_EQ(bench.DIO_WriteAll(12, data), kStatusNoBoard);
}

TEST(SimulatedBench, ObserversRefuseBoardsAndChannelsThatDoNotExist) {
  SimulatedBench bench;
  // The observers throw std::out_of_range for a channel past 15, for a board of the wrong kind and
  // for an empty index, instead of returning a status.
  EXPECT_THROW(bench.channelTable(kTarget, 16), std::out_of_range);
  EXPECT_THROW(bench.channelTable(kReference, 0), std::out_of_range);
  EXPECT_THROW(bench.adcConfig(kTarget), std::out_of_range);
  EXPECT_THROW(bench.dioState(5), std::out_of_range);
}

}  // namespace
}  // namespace quorin::sim
