/*
 * Checks the A/D monitor against a simulated bench and a fake window. The cases cover the Hidden,
 * Running and Collapsed states, the grid's layout and minimum cell width, and the seven-scan mean.
 * They also cover failing and unplugged boards, logged once when the failure starts, what a DAC
 * preset shows on the reference, target smoothing, and when the target readout is left untouched.
 * Most tests tell which boards were read from the bench's count of ADC_GetScanV calls, which
 * counts both boards together.
 */
#include "bench/ad_monitor.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "bench/dac_presets.h"
#include "bench/tests/benches.h"
#include "bench/tests/fake_ad_window.h"
#include "engine/testing/recording_window.h"
#include "sim/simulated_bench.h"

namespace quorin {
namespace {

using sim::Operation;
using sim::SimulatedBench;
using sim::StatusFault;
using testing::FakeAdWindow;
using testing::IdealBench;
using testing::kReference;
using testing::kTarget;
using testing::MonitorState;

// A target of -1 keeps the event to the reference's seven scans; kBoth adds the target at index 1
// with 16 channels.
constexpr BoardSelection kReferenceOnly{kReference, -1, -1};
constexpr BoardSelection kBoth{kReference, kTarget, 16};

// A bench whose reference inputs read these values in every scan.
sim::BenchDescription BenchReading(const std::array<double, kScanInputs>& volts) {
  // Adds one reading fault per input, which fixes what that input reads in every scan of the
  // reference.
  sim::BenchDescription bench = IdealBench();
  for (std::uint32_t input = 0; input < kScanInputs; ++input) {
    bench.faults.readings.push_back({input, volts[input]});
  }
  return bench;
}

// Counts calls to both boards together: an event with both read costs 7 plus 2^smoothing.
std::uint64_t Scans(const SimulatedBench& bench) {
  return bench.callCount(Operation::ADC_GetScanV);
}

enum class Action { Tick, Untick, TimerEvent };

// Reaches a state only through the check box, as the window's contract runs ADCheckClick on each
// change. Ticking then unticking gives Collapsed; Hidden is the fake's starting state.
void Enter(FakeAdWindow& window, MonitorState state) {
  if (state == MonitorState::Hidden) return;
  window.setAdCheckTicked(true);
  if (state == MonitorState::Collapsed) window.setAdCheckTicked(false);
}

TEST(AdMonitor, MovesBetweenHiddenCollapsedAndRunningAsTheStateTableSays) {
  struct StateCase {
    const char* name;
    MonitorState from;
    Action action;
    bool referenceFound;
    MonitorState to;
    std::uint64_t scans;
  };
  // Only an event with a reference scans, always exactly 7 times; an event without one unticks the
  // box, and that change collapses the panel.
  const StateCase cases[] = {
      {"a completed run ticks the box", MonitorState::Hidden, Action::Tick, true,
       MonitorState::Running, 0},
      {"ticking opens the panel even with no reference board", MonitorState::Hidden, Action::Tick,
       false, MonitorState::Running, 0},
      {"unticking leaves only the box", MonitorState::Running, Action::Untick, true,
       MonitorState::Collapsed, 0},
      {"ticking again reopens", MonitorState::Collapsed, Action::Tick, true, MonitorState::Running,
       0},
      {"an event with the reference scans it", MonitorState::Running, Action::TimerEvent, true,
       MonitorState::Running, 7},
      {"an event without a reference collapses the panel", MonitorState::Running,
       Action::TimerEvent, false, MonitorState::Collapsed, 0},
      {"unticking an unticked box runs nothing", MonitorState::Hidden, Action::Untick, true,
       MonitorState::Hidden, 0},
      {"ticking a ticked box runs nothing", MonitorState::Running, Action::Tick, true,
       MonitorState::Running, 0},
  };
  for (const StateCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAdWindow window;
    Enter(window, c.from);
    ASSERT_EQ(window.state(), c.from);
    SimulatedBench bench;
    // The target is always -1 here, so any scan counted comes from the reference.
    const BoardSelection boards{c.referenceFound ? static_cast<std::int32_t>(kReference) : -1, -1,
                                -1};
    switch (c.action) {
      case Action::Tick:
        window.setAdCheckTicked(true);
        break;
      case Action::Untick:
        window.setAdCheckTicked(false);
        break;
      case Action::TimerEvent:
        ADTimeTimer(boards, bench, window);
        break;
    }
    EXPECT_EQ(window.state(), c.to);
    EXPECT_EQ(Scans(bench), c.scans);
    // The grid is drawn, all 16 cells, exactly when the reference was scanned.
    EXPECT_EQ(window.canvas.drawn.size(), c.scans > 0 ? 16u : 0u);
  }
}

TEST(AdMonitor, DrawsAllSixteenInputsDownTheColumnsAtTheDesignWidth) {
  std::array<double, kScanInputs> volts{};
  for (std::size_t n = 0; n < kScanInputs; ++n) volts[n] = 0.25 * static_cast<double>(n);
  volts[0] = 4.999;
  volts[1] = -0.0004;
  volts[2] = 0.5;
  volts[13] = -0.002;
  SimulatedBench bench(BenchReading(volts));
  FakeAdWindow window;
  window.setAdCheckTicked(true);

  ADTimeTimer(kReferenceOnly, bench, window);

  const auto& drawn = window.canvas.drawn;
  ASSERT_EQ(drawn.size(), 16u);
  struct Cell {
    std::size_t input;
    CanvasRect rect;
    const char* text;
  };
  // Cells 118 wide mean the fake's paint width is 472 to 475. Input 13 lands in column 13 / 4 = 3
  // (left 354) and row 13 % 4 = 1 (top 16). The -0.0004 V reading shows that the sign survives
  // rounding to "-.000".
  const Cell cells[] = {
      {0, {0, 0, 118, 16}, "0: 4.999"},      {1, {0, 16, 118, 32}, "1: -.000"},
      {2, {0, 32, 118, 48}, "2: .500"},      {3, {0, 48, 118, 64}, "3: .750"},
      {4, {118, 0, 236, 16}, "4: 1.000"},    {5, {118, 16, 236, 32}, "5: 1.250"},
      {13, {354, 16, 472, 32}, "13: -.002"}, {15, {354, 48, 472, 64}, "15: 3.750"},
  };
  for (const Cell& cell : cells) {
    SCOPED_TRACE(cell.text);
    const auto& text = drawn[cell.input];
    EXPECT_EQ(text.rect, cell.rect);
    EXPECT_EQ(text.x, cell.rect.left);
    EXPECT_EQ(text.y, cell.rect.top);
    EXPECT_EQ(text.text, cell.text);
  }
  for (const auto& text : drawn) {
    EXPECT_EQ(text.fontName, "Tahoma");
    EXPECT_EQ(text.fontColour, SystemColour::BtnText);
    EXPECT_EQ(text.brushColour, SystemColour::BtnFace);
  }
}

TEST(AdMonitor, CellsAreAtLeastTwentyFivePixelsWide) {
  struct WidthCase {
    int paintWidth;
    int cellWidth;
  };
  // 103 / 4 = 25 and 104 / 4 = 26 mark where the minimum stops applying; a width of 0 still gives
  // 25.
  const WidthCase cases[] = {{0, 25}, {60, 25}, {99, 25}, {103, 25}, {104, 26}, {473, 118}};
  for (const WidthCase& c : cases) {
    SCOPED_TRACE(c.paintWidth);
    EXPECT_EQ(AdCellRect(0, c.paintWidth), (CanvasRect{0, 0, c.cellWidth, 16}));
    // Input 15 sits in column 3, row 3, the far corner of the grid.
    EXPECT_EQ(AdCellRect(15, c.paintWidth), (CanvasRect{3 * c.cellWidth, 48, 4 * c.cellWidth, 64}));
  }
  // A narrow paint box still gets every cell; the paint box clips what lies past its edge.
  SimulatedBench bench(IdealBench());
  FakeAdWindow window;
  window.paintWidth = 60;
  window.setAdCheckTicked(true);
  ADTimeTimer(kReferenceOnly, bench, window);
  ASSERT_EQ(window.canvas.drawn.size(), 16u);
  // 60 / 4 = 15 is raised to 25, so input 5 (column 1, row 1) spans 25 to 50 across and 16 to 32
  // down.
  EXPECT_EQ(window.canvas.drawn[5].rect, (CanvasRect{25, 16, 50, 32}));
  EXPECT_EQ(window.canvas.drawn[15].rect, (CanvasRect{75, 48, 100, 64}));
}

// Two events cost 2 × 7 = 14 scans, and each shows 3.500 again, so no sum carries over between
// events.
TEST(AdMonitor, ShowsTheMeanOfSevenFreshScansAndKeepsNothingBetweenEvents) {
  std::array<double, kScanInputs> volts{};
  volts.fill(3.5);
  SimulatedBench bench(BenchReading(volts));
  FakeAdWindow window;
  window.setAdCheckTicked(true);
  for (int event = 0; event < 2; ++event) {
    window.canvas.drawn.clear();
    ADTimeTimer(kReferenceOnly, bench, window);
    ASSERT_EQ(window.canvas.drawn.size(), 16u);
    EXPECT_EQ(window.canvas.drawn[0].text, "0: 3.500");
    EXPECT_EQ(window.canvas.drawn[15].text, "15: 3.500");
  }
  EXPECT_EQ(Scans(bench), 14u);
  EXPECT_TRUE(window.log.empty());
}

// With the reference unplugged every cell used to read ".000", exactly what a
// grounded input reads, and nothing was logged.
TEST(AdMonitor, AFailedReferenceScanShowsNoValuesAndIsLoggedOnceWhenItStarts) {
  std::array<double, kScanInputs> volts{};
  volts.fill(3.5);
  SimulatedBench bench(BenchReading(volts));
  FakeAdWindow window;
  window.setAdCheckTicked(true);
  const auto gridTexts = [&] {
    std::vector<std::string> texts;
    for (const auto& drawn : window.canvas.drawn) texts.push_back(drawn.text);
    window.canvas.drawn.clear();
    return texts;
  };
  std::vector<std::string> noValues;
  for (int n = 0; n < 16; ++n) noValues.push_back(std::to_string(n) + ": ----");

  // One failed scan among the seven spoils the event's means: no values, and
  // no further scans of that board in this event.
  bench.injectFault(StatusFault::onCall(Operation::ADC_GetScanV, 4, 7));
  ADTimeTimer(kReferenceOnly, bench, window);
  EXPECT_EQ(gridTexts(), noValues);
  EXPECT_EQ(Scans(bench), 4u);
  EXPECT_EQ(window.log, (std::vector<std::string>{"ADC_GetScanV: Error 7"}));

  // The next event scans afresh and shows the inputs again.
  ADTimeTimer(kReferenceOnly, bench, window);
  // The failing flag from the last event keeps the log at one line while the next event recovers.
  EXPECT_EQ(gridTexts().at(0), "0: 3.500");
  EXPECT_EQ(window.log.size(), 1u);

  // Unplugged: every event shows no values, the failure is logged once.
  bench.injectFault(sim::UnplugFault{kReference, 0});
  for (int event = 0; event < 5; ++event) {
    ADTimeTimer(kReferenceOnly, bench, window);
    EXPECT_EQ(gridTexts(), noValues);
  }
  EXPECT_EQ(window.log,
            (std::vector<std::string>{"ADC_GetScanV: Error 7", "ADC_GetScanV: Error 1"}));

  // Plugged in again, then failing again: a new failure is a new line.
  bench.clearFaults();
  // clearFaults drops the per-input readings too, so they are injected again before the recovery
  // event.
  for (std::uint32_t input = 0; input < kScanInputs; ++input) {
    bench.injectFault(sim::ReadingFault{input, 3.5});
  }
  ADTimeTimer(kReferenceOnly, bench, window);
  EXPECT_EQ(gridTexts().at(15), "15: 3.500");
  // Status 9 on every call: two failing events in a row add one line, since the recovery cleared
  // the flag.
  bench.injectFault(StatusFault::always(Operation::ADC_GetScanV, 9));
  ADTimeTimer(kReferenceOnly, bench, window);
  ADTimeTimer(kReferenceOnly, bench, window);
  EXPECT_EQ(window.log.size(), 3u);
  EXPECT_EQ(window.log.back(), "ADC_GetScanV: Error 9");
}

TEST(AdMonitor, ShowsWhatADacPresetDrivesOnTheWiredInputsAndAllSixteenWhateverTheTarget) {
  // The target starts on its +-10 V range, the reference on +-10 V inputs: code
  // 58982 is 7.99988 V; inputs wired to nothing read 0 V.
  for (const auto& [targetId, channels] : {std::pair{0x8060u, 16}, std::pair{0x8066u, 4}}) {
    SCOPED_TRACE(channels);
    SimulatedBench bench(IdealBench(targetId));
    testing::RecordingWindow log;
    const BoardSelection boards{kReference, kTarget, channels};
    DACHighButtonClick(boards, bench, log);
    FakeAdWindow window;
    window.setAdCheckTicked(true);
    ADTimeTimer(boards, bench, window);
    ASSERT_EQ(window.canvas.drawn.size(), 16u);
    for (int n = 0; n < 16; ++n) {
      EXPECT_EQ(window.canvas.drawn[static_cast<std::size_t>(n)].text,
                std::to_string(n) + (n < channels ? ": 8.000" : ": .000"));
    }
  }
}

TEST(AdMonitor, AveragesTheTargetOverTwoToTheSmoothingScans) {
  for (int position = 0; position <= 11; ++position) {
    SCOPED_TRACE(position);
    // With a steady target every smoothing position gives the same label; only the scan count
    // changes, e.g. 7 + 2048 = 2055 at position 11.
    SimulatedBench bench;  // its target's inputs read a steady 2.5 V and -1.25 V
    FakeAdWindow window;
    window.setAdCheckTicked(true);
    window.targetPanelVisible = true;
    window.smoothing = position;

    ADTimeTimer(kBoth, bench, window);

    EXPECT_EQ(Scans(bench), 7u + (1u << position));
    EXPECT_EQ(window.label, "0: 2.500\r\n1: -1.250");
    EXPECT_EQ(window.canvas.drawn.size(), 16u);
  }
}

TEST(AdMonitor, AFailedTargetScanShowsNoValuesInItsReadoutAndIsLoggedOnce) {
  SimulatedBench bench;
  // Scans 1 to 7 are the reference's, 8 and 9 the target's; the second fails.
  bench.injectFault(StatusFault::onCall(Operation::ADC_GetScanV, 9, 3));
  FakeAdWindow window;
  window.setAdCheckTicked(true);
  window.targetPanelVisible = true;
  window.smoothing = 1;
  ADTimeTimer(kBoth, bench, window);
  EXPECT_EQ(window.label, "0: ----\r\n1: ----");
  EXPECT_EQ(window.canvas.drawn.size(), 16u);
  EXPECT_NE(window.canvas.drawn.at(0).text, "0: ----");  // the reference read well
  EXPECT_EQ(window.log, (std::vector<std::string>{"ADC_GetScanV: Error 3"}));

  // The event after the failure reads the target again, and the log does not grow.
  ADTimeTimer(kBoth, bench, window);
  EXPECT_EQ(window.label, "0: 2.500\r\n1: -1.250");
  EXPECT_EQ(window.log.size(), 1u);

  // The target gone, the reference still there.
  bench.injectFault(sim::UnplugFault{kTarget, 0});
  // Three events with the target gone add one "Error 1" line, not three.
  for (int event = 0; event < 3; ++event) ADTimeTimer(kBoth, bench, window);
  EXPECT_EQ(window.label, "0: ----\r\n1: ----");
  EXPECT_EQ(window.log.size(), 2u);
  EXPECT_EQ(window.log.back(), "ADC_GetScanV: Error 1");
}

TEST(AdMonitor, LeavesTheTargetReadoutAloneWithoutATargetOrWhenItsPanelIsHidden) {
  struct ReadoutCase {
    const char* name;
    std::uint32_t targetId;
    std::int32_t targetDevice;
    bool panelVisible;
  };
  // Each case must leave the label unwritten (labelWrites stays 0), and the bench must see only
  // the reference's 7 scans.
  const ReadoutCase cases[] = {{"no target board", 0x8060, -1, true},
                               {"target without A/D inputs", 0x8061, kTarget, false},
                               {"target with A/D inputs, panel hidden", 0x8060, kTarget, false}};
  for (const ReadoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedBench bench(IdealBench(c.targetId));
    FakeAdWindow window;
    window.setAdCheckTicked(true);
    window.targetPanelVisible = c.panelVisible;
    ADTimeTimer(BoardSelection{kReference, c.targetDevice, 16}, bench, window);
    EXPECT_EQ(window.canvas.drawn.size(), 16u);
    EXPECT_EQ(Scans(bench), 7u);
    EXPECT_EQ(window.labelWrites, 0);
    EXPECT_EQ(window.label, "");
  }
}

}  // namespace
}  // namespace quorin
