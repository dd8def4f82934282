// The A/D grid drawn by the window's own canvas: QPainter on the paint box's
// picture, text through the platform's fonts. Runs on Qt's offscreen platform
// unless QT_QPA_PLATFORM says otherwise; the drawing is the same raster work.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <array>
#include <cstdlib>

#include "bench/ad_monitor.h"
#include "ui/paint_box.h"

namespace quorin::perf {
namespace {

// The paint box at its design size: 473 pixels wide, four rows of 16.
constexpr int kDesignPaintWidth = 473;
constexpr int kDesignPaintHeight = 64;

void BM_AdGridDrawQPainter(benchmark::State& state) {
  PaintBox box;
  box.resize(kDesignPaintWidth, kDesignPaintHeight);
  const std::array<double, kScanInputs> means = {4.999, -0.002,  0.5,  -4.9996, 1.25, 2.5,
                                                 3.75,  -1.25,   -2.5, -3.75,   0.0,  0.1,
                                                 -0.1,  -0.0004, 4.2,  -4.2};
  for (auto _ : state) {
    PaintBoxCanvas canvas(box);
    DrawAdGrid(canvas, kDesignPaintWidth, means);
  }
}

BENCHMARK(BM_AdGridDrawQPainter)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorin::perf

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
