// The A/D monitor's timer event with SmoothTrack at 11 on the simulated
// bench (7 scans of the reference, 2,048 of the target: 2,055 in all),
// against the same 2,055 device calls alone in the same rounds; and the grid's drawing through a
// canvas that draws nothing, which leaves the monitor's own work of making
// the 16 texts and cells.
#include <benchmark/benchmark.h>

#include <array>
#include <string>

#include "bench/ad_monitor.h"
#include "perf/perf_support.h"
#include "sim/simulated_bench.h"

namespace quorin::perf {
namespace {

constexpr int kReferenceScans = 7;
constexpr int kSmoothTrack = 11;
constexpr int kTargetScans = 1 << kSmoothTrack;
constexpr int kDesignPaintWidth = 473;

class NullCanvas final : public Canvas {
 public:
  void setFontName(std::string_view) override {}
  void setFontColour(SystemColour) override {}
  void setBrushColour(SystemColour) override {}
  void TextRect(const CanvasRect& rect, int, int, const std::string& text) override {
    benchmark::DoNotOptimize(rect);
    benchmark::DoNotOptimize(text.data());
  }
};

// The monitor running, with the target's A/D panel shown.
class RunningMonitorWindow final : public AdMonitorWindow {
 public:
  bool adCheckTicked() const override { return true; }
  void setAdCheckTicked(bool) override {}
  void setAdTimeEnabled(bool) override {}
  void setAdPanelHeight(int) override {}
  int adCheckHeight() const override { return 16; }
  int ADPanelHeight() const override { return 80; }
  int adPaintWidth() const override { return kDesignPaintWidth; }
  Canvas& adPaintCanvas() override { return canvas_; }
  int smoothTrackPosition() const override { return kSmoothTrack; }
  bool aoadPanelVisible() const override { return true; }
  void setAoadLabelText(const std::string& text) override { label = text; }
  void appendLog(const std::string&) override {}
  bool scanFailing() const override { return false; }
  void setScanFailing(bool) override {}

  std::string label;

 private:
  NullCanvas canvas_;
};

// The default bench: the reference at index 0, a target with A/D inputs at 1.
constexpr BoardSelection kBoards{0, 1, 16};

constexpr int kRounds = 500;

// The timer event and the same scans alone, in turn.
void BM_AdMonitorEvent(benchmark::State& state) {
  sim::SimulatedBench bench;
  RunningMonitorWindow window;
  std::array<double, kScanInputs> scan{};
  Rounds rounds;
  for (auto _ : state) {
    const Timing event = timed([&] { ADTimeTimer(kBoards, bench, window); });
    const Timing scans = timed([&] {
      for (int i = 0; i < kReferenceScans; ++i) {
        bench.ADC_GetScanV(static_cast<std::uint32_t>(kBoards.AIDevice), scan);
      }
      for (int i = 0; i < kTargetScans; ++i) {
        bench.ADC_GetScanV(static_cast<std::uint32_t>(kBoards.AODevice), scan);
      }
      benchmark::DoNotOptimize(scan);
    });
    rounds.add("event", event);
    rounds.add("scans", scans);
    constexpr double kScans = kReferenceScans + kTargetScans;
    rounds.add("own_per_scan", Timing{(event.wallNanoseconds - scans.wallNanoseconds) / kScans,
                                      (event.cpuNanoseconds - scans.cpuNanoseconds) / kScans});
    state.SetIterationTime(event.wallNanoseconds / 1e9);
  }
  if (window.label.empty()) {
    state.SkipWithError("the target's readout was not shown");
    return;
  }
  rounds.report(state, {});
  state.counters["scans_per_event"] = kReferenceScans + kTargetScans;
}

void BM_AdGridDraw(benchmark::State& state) {
  NullCanvas canvas;
  const std::array<double, kScanInputs> means = {4.999, -0.002,  0.5,  -4.9996, 1.25, 2.5,
                                                 3.75,  -1.25,   -2.5, -3.75,   0.0,  0.1,
                                                 -0.1,  -0.0004, 4.2,  -4.2};
  for (auto _ : state) {
    DrawAdGrid(canvas, kDesignPaintWidth, means);
  }
}

BENCHMARK(BM_AdMonitorEvent)
    ->Iterations(kRounds)
    ->Repetitions(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AdGridDraw)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorin::perf
