#include "bench/dac_presets.h"

#include <gtest/gtest.h>

#include "bench/tests/benches.h"
#include "engine/testing/recording_window.h"
#include "sim/simulated_bench.h"

namespace quorin {
namespace {

using sim::Operation;
using sim::SimulatedBench;
using sim::StatusFault;
using testing::IdealBench;
using testing::kReference;
using testing::kTarget;
using testing::RecordingWindow;
using Lines = std::vector<std::string>;

using Handler = void (*)(const BoardSelection&, DeviceLibrary&, LogWindow&);

struct Preset {
  const char* name;
  Handler handler;
  std::uint16_t code;
};
const Preset kPresets[] = {{"low", DACLowButtonClick, 6554},
                           {"mid", DACMidButtonClick, 32768},
                           {"high", DACHighButtonClick, 58982}};

struct Target {
  std::uint32_t productId;
  std::int32_t channels;
};
const Target kTargets[] = {{0x8066, 4}, {0x8060, 16}};

TEST(DacPresets, SetEveryChannelOfTheTargetToTheButtonsCodeAndLogOneLine) {
  for (const Preset& preset : kPresets) {
    for (const Target& target : kTargets) {
      SCOPED_TRACE(std::string(preset.name) + " with " + std::to_string(target.channels));
      SimulatedBench bench(IdealBench(target.productId));
      RecordingWindow window;
      window.log = {"Done."};
      const BoardSelection boards{kReference, kTarget, target.channels};

      preset.handler(boards, bench, window);

      EXPECT_EQ(bench.callCount(Operation::DACMultiDirect), 1u);
      for (std::uint32_t channel = 0; channel < static_cast<std::uint32_t>(target.channels);
           ++channel) {
        EXPECT_EQ(bench.lastOutputCode(kTarget, channel), preset.code) << channel;
      }
      EXPECT_EQ(window.log, (Lines{"Done.", "DACMultiDirect: OK"}));
      EXPECT_TRUE(window.calls.empty());
      EXPECT_EQ(window.pumps, 0);
    }
  }
}

TEST(DacPresets, ReportAFailingStatusOnEveryPress) {
  for (const Preset& preset : kPresets) {
    for (const Target& target : kTargets) {
      SCOPED_TRACE(std::string(preset.name) + " with " + std::to_string(target.channels));
      SimulatedBench bench(IdealBench(target.productId));
      bench.injectFault(StatusFault::always(Operation::DACMultiDirect, 0xFFFFFFF0u));
      RecordingWindow window;
      const BoardSelection boards{kReference, kTarget, target.channels};
      preset.handler(boards, bench, window);
      preset.handler(boards, bench, window);
      EXPECT_EQ(bench.callCount(Operation::DACMultiDirect), 2u);
      EXPECT_EQ(window.log,
                (Lines{"DACMultiDirect: Error 4294967280", "DACMultiDirect: Error 4294967280"}));
    }
  }
}

// Before any run, and after a run that found no target, the selection holds
// -1 for the target: handed to the library as a device index it became
// 0xFFFFFFFF ("DACMultiDirect: Error 1"), and with a board there it would
// drive whatever sits at that index.
TEST(DacPresets, RefuseWithoutADeviceCallUntilARunHasFoundATarget) {
  const BoardSelection noTargetYet[] = {
      {-1, -1, 0},           // from start-up until the first run
      {kReference, -1, -1},  // a run that found no target
      {-1, -1, -1},          // a run that found no board at all
  };
  for (const Preset& preset : kPresets) {
    for (const BoardSelection& boards : noTargetYet) {
      SCOPED_TRACE(std::string(preset.name) + " with channels " +
                   std::to_string(boards.AOChannels));
      SimulatedBench bench(IdealBench());
      RecordingWindow window;
      preset.handler(boards, bench, window);
      EXPECT_EQ(bench.callCount(Operation::DACMultiDirect), 0u);
      EXPECT_FALSE(bench.lastOutputCode(kTarget, 0).has_value());
      EXPECT_EQ(window.log, (Lines{"Need to use Go first."}));
    }
  }
}

}  // namespace
}  // namespace quorin
