// The DIO test and the A/D monitor run nested inside a calibration run's paced
// waits, with the selection the run has set so far, and must leave the run as
// they found it. (The window no longer lets the operator start the DIO test
// during a run; the monitor stays live.)
#include <gtest/gtest.h>

#include "bench/ad_monitor.h"
#include "bench/dio_loopback.h"
#include "bench/tests/fake_ad_window.h"
#include "engine/calibration_run.h"
#include "engine/testing/manual_clock.h"
#include "engine/testing/recording_window.h"
#include "engine/testing/scratch_dir.h"
#include "sim/simulated_bench.h"

namespace quorin {
namespace {

using sim::SimulatedBench;
using testing::FakeAdWindow;
using testing::ManualClock;
using testing::MonitorState;
using testing::RecordingWindow;
using Lines = std::vector<std::string>;

// The run pumps once at its start, then once in each paced wait after an
// identity load: pump 2 is the first pump after discovery.
constexpr int kFirstPacedWaitPump = 2;

class InsideARun : public ::testing::Test {
 protected:
  testing::ScratchDir dir;

  struct Run {
    SimulatedBench bench;
    RecordingWindow window;
    ManualClock clock;
    ProgramState state;
    RunResult result;

    Run() {
      state.TicksPerMs = 10'000;
      clock.stepPerCounterRead = 10'000;  // one pump per wait of 0 ms
    }
    void go() {
      result = GoButtonClick(state, RunServices{bench, window, clock});
      if (result.error) std::rethrow_exception(result.error);
    }
  };
};

TEST_F(InsideARun, TheDioTestClearsTheRunsLinesSoFarAndTheRunGoesOnUndisturbed) {
  Run undisturbed;
  std::size_t linesBeforePump = 0;
  undisturbed.window.onPump = [&] {
    if (undisturbed.window.pumps == kFirstPacedWaitPump) {
      linesBeforePump = undisturbed.window.log.size();
    }
  };
  undisturbed.go();
  ASSERT_TRUE(undisturbed.result.completed());
  ASSERT_GT(linesBeforePump, 0u);

  Run run;
  run.window.onPump = [&] {
    if (run.window.pumps == kFirstPacedWaitPump)
      Button1Click(run.state.boards, run.bench, run.window);
  };
  run.go();

  Lines expected{"Testing DIO loopback...", "DIO_Configure: OK", "DIO_Configure: OK",
                 "DIO loopback: PASS."};
  expected.insert(expected.end(),
                  undisturbed.window.log.begin() + static_cast<std::ptrdiff_t>(linesBeforePump),
                  undisturbed.window.log.end());
  EXPECT_EQ(run.window.log, expected);
  EXPECT_TRUE(run.result.completed());
  EXPECT_EQ(run.result.LowCounts, undisturbed.result.LowCounts);
  EXPECT_EQ(run.result.HighCounts, undisturbed.result.HighCounts);
  EXPECT_EQ(run.state.boards.AIDevice, 0);
  EXPECT_EQ(run.state.boards.AODevice, 1);
  EXPECT_EQ(run.state.boards.AOChannels, 16);
}

TEST_F(InsideARun, TimerEventsScanTheBoardsTheRunHasFound) {
  Run run;
  FakeAdWindow monitor;
  monitor.targetPanelVisible = true;
  int events = 0;
  run.window.onPump = [&] {
    // The operator ticks the box during the run; the timer then fires at every pump.
    if (run.window.pumps == kFirstPacedWaitPump) monitor.setAdCheckTicked(true);
    if (!monitor.timerEnabled) return;
    monitor.canvas.drawn.clear();
    ADTimeTimer(run.state.boards, run.bench, monitor);
    ++events;
    EXPECT_EQ(monitor.canvas.drawn.size(), 16u);
    EXPECT_EQ(monitor.label, "0: 2.500\r\n1: -1.250");
  };
  run.go();

  EXPECT_EQ(events, run.window.pumps - 1);
  EXPECT_EQ(events, 16);  // one paced wait per channel
  EXPECT_EQ(monitor.state(), MonitorState::Running);
  EXPECT_TRUE(run.result.completed());
  EXPECT_EQ(run.window.log.back(), "Done.");
  EXPECT_EQ(run.state.boards.AIDevice, 0);
  EXPECT_EQ(run.state.boards.AODevice, 1);
  EXPECT_EQ(run.state.boards.AOChannels, 16);
}

}  // namespace
}  // namespace quorin
