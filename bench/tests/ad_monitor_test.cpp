#include "bench/ad_monitor.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "bench/tests/fake_ad_window.h"
#include "bench/tests/scripted_library.h"

namespace quorin {
namespace {

using testing::FakeAdWindow;
using testing::MonitorState;
using testing::ScriptedLibrary;

constexpr std::uint32_t kReference = 0;
constexpr std::uint32_t kTarget = 1;

std::array<double, kScanInputs> Steady(double volts) {
  std::array<double, kScanInputs> all{};
  all.fill(volts);
  return all;
}

enum class Action { Tick, Untick, TimerEvent };

struct StateCase {
  const char* name;
  MonitorState from;
  Action action;
  bool referenceFound;
  MonitorState to;
  int scans;
};

void Enter(FakeAdWindow& window, MonitorState state) {
  if (state == MonitorState::Hidden) return;
  window.setAdCheckTicked(true);
  if (state == MonitorState::Collapsed) window.setAdCheckTicked(false);
}

TEST(AdMonitor, MovesBetweenHiddenCollapsedAndRunningAsTheStateTableSays) {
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
    ScriptedLibrary library;
    library.volts[kReference] = Steady(1.0);
    BoardSelection boards;
    boards.AIDevice = c.referenceFound ? static_cast<std::int32_t>(kReference) : -1;
    switch (c.action) {
      case Action::Tick:
        window.setAdCheckTicked(true);
        break;
      case Action::Untick:
        window.setAdCheckTicked(false);
        break;
      case Action::TimerEvent:
        ADTimeTimer(boards, library, window);
        break;
    }
    EXPECT_EQ(window.state(), c.to);
    EXPECT_EQ(library.scans[kReference], c.scans);
    EXPECT_EQ(window.canvas.drawn.size(), c.scans > 0 ? 16u : 0u);
  }
}

TEST(AdMonitor, DrawsAllSixteenInputsDownTheColumnsAtTheDesignWidth) {
  ScriptedLibrary library;
  std::array<double, kScanInputs> volts{};
  for (std::size_t n = 0; n < kScanInputs; ++n) volts[n] = 0.25 * static_cast<double>(n);
  volts[0] = 4.999;
  volts[1] = -0.0004;
  volts[2] = 0.5;
  volts[13] = -0.002;
  library.volts[kReference] = volts;
  FakeAdWindow window;
  window.setAdCheckTicked(true);
  BoardSelection boards{static_cast<std::int32_t>(kReference), -1, -1};

  ADTimeTimer(boards, library, window);

  const auto& drawn = window.canvas.drawn;
  ASSERT_EQ(drawn.size(), 16u);
  struct Cell {
    std::size_t input;
    CanvasRect rect;
    const char* text;
  };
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
  const WidthCase cases[] = {{0, 25}, {60, 25}, {99, 25}, {103, 25}, {104, 26}, {473, 118}};
  for (const WidthCase& c : cases) {
    SCOPED_TRACE(c.paintWidth);
    EXPECT_EQ(AdCellRect(0, c.paintWidth), (CanvasRect{0, 0, c.cellWidth, 16}));
    EXPECT_EQ(AdCellRect(15, c.paintWidth), (CanvasRect{3 * c.cellWidth, 48, 4 * c.cellWidth, 64}));
  }
  // A narrow paint box still gets every cell; the paint box clips what lies past its edge.
  ScriptedLibrary library;
  library.volts[kReference] = Steady(0.0);
  FakeAdWindow window;
  window.paintWidth = 60;
  window.setAdCheckTicked(true);
  ADTimeTimer(BoardSelection{0, -1, -1}, library, window);
  ASSERT_EQ(window.canvas.drawn.size(), 16u);
  EXPECT_EQ(window.canvas.drawn[15].rect, (CanvasRect{75, 48, 100, 64}));
}

TEST(AdMonitor, ShowsTheMeanOfSevenFreshScansAndKeepsNothingBetweenEvents) {
  ScriptedLibrary library;
  // Scan k of each event reads k + 1 volts, except that the fourth delivers
  // nothing at all: a buffer not cleared before it would add the stale 3 V.
  library.scan = [](std::uint32_t, int call, std::span<double, kScanInputs> buffer) -> Status {
    if (call % 7 == 3) return 7;
    std::fill(buffer.begin(), buffer.end(), static_cast<double>(call % 7 + 1));
    return kStatusOk;
  };
  FakeAdWindow window;
  window.setAdCheckTicked(true);
  const BoardSelection boards{0, -1, -1};
  for (int event = 0; event < 2; ++event) {
    window.canvas.drawn.clear();
    ADTimeTimer(boards, library, window);
    ASSERT_EQ(window.canvas.drawn.size(), 16u);
    // (1 + 2 + 3 + 5 + 6 + 7) / 7
    EXPECT_EQ(window.canvas.drawn[0].text, "0: 3.429");
    EXPECT_EQ(window.canvas.drawn[15].text, "15: 3.429");
  }
  EXPECT_EQ(library.scans[kReference], 14);
}

TEST(AdMonitor, AveragesTheTargetOverTwoToTheSmoothingScans) {
  for (int position = 0; position <= 11; ++position) {
    SCOPED_TRACE(position);
    ScriptedLibrary library;
    library.volts[kReference] = Steady(1.0);
    auto target = Steady(9.0);
    target[0] = 2.5;
    target[1] = -1.25;
    library.volts[kTarget] = target;
    FakeAdWindow window;
    window.setAdCheckTicked(true);
    window.targetPanelVisible = true;
    window.smoothing = position;

    ADTimeTimer(BoardSelection{0, 1, 16}, library, window);

    EXPECT_EQ(library.scans[kTarget], 1 << position);
    EXPECT_EQ(library.scans[kReference], 7);
    EXPECT_EQ(window.label, "0: 2.500\r\n1: -1.250");
  }
}

TEST(AdMonitor, ClearsTheTargetsTwoValuesBeforeEachScan) {
  ScriptedLibrary library;
  library.scan = [](std::uint32_t device, int call, std::span<double, kScanInputs> buffer) {
    if (device == kTarget && call == 1) return Status{3};  // delivers nothing
    buffer[0] = 2.5;
    buffer[1] = -1.25;
    return kStatusOk;
  };
  FakeAdWindow window;
  window.setAdCheckTicked(true);
  window.targetPanelVisible = true;
  window.smoothing = 1;
  ADTimeTimer(BoardSelection{0, 1, 16}, library, window);
  EXPECT_EQ(window.label, "0: 1.250\r\n1: -.625");
}

TEST(AdMonitor, LeavesTheTargetReadoutAloneWithoutATargetOrWhenItsPanelIsHidden) {
  struct ReadoutCase {
    const char* name;
    std::int32_t targetDevice;
    bool panelVisible;
  };
  const ReadoutCase cases[] = {{"no target board", -1, true},
                               {"target without A/D inputs", 1, false},
                               {"neither", -1, false}};
  for (const ReadoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedLibrary library;
    library.volts[kReference] = Steady(1.0);
    library.volts[kTarget] = Steady(2.5);
    FakeAdWindow window;
    window.setAdCheckTicked(true);
    window.targetPanelVisible = c.panelVisible;
    ADTimeTimer(BoardSelection{0, c.targetDevice, 16}, library, window);
    EXPECT_EQ(window.canvas.drawn.size(), 16u);
    EXPECT_EQ(library.scans[kTarget], 0);
    EXPECT_EQ(window.labelWrites, 0);
    EXPECT_EQ(window.label, "");
  }
}

}  // namespace
}  // namespace quorin
