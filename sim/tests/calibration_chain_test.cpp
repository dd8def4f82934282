// The whole chain on the default bench: the calibration run measures the
// target, writes its correction files and uploads them, and the target's
// outputs are then measurably closer to the ideal. This is what the simulated
// bench is for. How a run on the simulated bench ends (faults, an unconnected
// channel, a failed upload) is checked in engine/tests/fault_injection_test.cpp.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/calibration_run.h"
#include "engine/testing/manual_clock.h"
#include "engine/testing/recording_window.h"
#include "sim/simulated_bench.h"
#include "sim/tests/bench_test_support.h"

namespace quorin::sim {
namespace {

constexpr std::uint32_t kReference = 0;
constexpr std::uint32_t kTarget = 1;

struct Range {
  int itemIndex;
  double span;
  double offset;
};

// Worst output error of each channel over a spread of codes, in counts of the
// range, as the reference reads it.
std::vector<double> worstErrors(SimulatedBench& bench, const Range& range) {
  std::vector<double> worst(16, 0.0);
  for (const std::uint16_t code :
       {std::uint16_t{0x2000}, std::uint16_t{0x6000}, std::uint16_t{0x8000}, std::uint16_t{0xC000},
        std::uint16_t{0xE000}}) {
    std::vector<DacEntry> entries;
    for (std::uint16_t channel = 0; channel < 16; ++channel) entries.push_back({channel, code});
    EXPECT_EQ(bench.DACMultiDirect(kTarget, entries.data(), 16), kStatusOk);
    const auto volts = testing::scan(bench, kReference);
    for (std::size_t k = 0; k < 16; ++k) {
      const double counts = (volts[k] / range.span + range.offset) * 65536.0;
      worst[k] = std::max(worst[k], std::abs(counts - code));
    }
  }
  return worst;
}

class CalibrationChain : public ::testing::TestWithParam<Range> {};

TEST_P(CalibrationChain, CalibratingTheDefaultBenchRemovesItsGainAndOffsetErrors) {
  const Range range = GetParam();
  testing::InTemporaryDirectory directory;
  SimulatedBench bench;
  quorin::testing::RecordingWindow window;
  window.range = range.itemIndex;
  quorin::testing::ManualClock clock;
  clock.stepPerCounterRead = 10'000;
  ProgramState state;
  state.TicksPerMs = 10'000;

  GoButtonClick(state, RunServices{bench, window, clock});
  ASSERT_FALSE(window.log.empty());
  ASSERT_EQ(window.log.back(), "Done.");
  const std::vector<double> after = worstErrors(bench, range);
  // The same bench without its correction: back to the identity tables.
  for (std::uint32_t k = 0; k < 16; ++k) {
    ASSERT_EQ(bench.DACSetChannelCal(kTarget, k, ":1TO1:"), kStatusOk);
  }
  const std::vector<double> before = worstErrors(bench, range);

  const BenchDescription description = defaultBenchDescription();
  const auto& channels = description.boards[1].channels;
  for (std::size_t k = 0; k < 16; ++k) {
    EXPECT_LT(after[k], before[k]) << "channel " << k;
    if (channels[k].bowVolts == 0.0) {
      // Quantisation of the table and of the readings, and the noise.
      EXPECT_LE(after[k], 2.0) << "channel " << k << ", before " << before[k];
      EXPECT_GT(before[k], 20.0) << "channel " << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryRange, CalibrationChain,
                         ::testing::Values(Range{0, 5, 0.0}, Range{1, 10, 0.5}, Range{2, 10, 0.0},
                                           Range{3, 20, 0.5}));

}  // namespace
}  // namespace quorin::sim
