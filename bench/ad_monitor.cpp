#include "bench/ad_monitor.h"

#include <algorithm>
#include <cstdint>
#include <span>

#include "engine/number_formats.h"

namespace quorin {

namespace {

constexpr int kReferenceScans = 7;
constexpr int kGridColumns = 4;
constexpr int kGridRows = 4;
constexpr int kCellHeight = 16;
// Narrow paint boxes still get cells wide enough for "n: ", the rest is clipped.
constexpr int kMinCellWidth = 25;

using ScanBuffer = std::array<double, kScanInputs>;

}  // namespace

void ADCheckClick(AdMonitorWindow& window) {
  if (window.adCheckTicked()) {
    window.setAdTimeEnabled(true);
    window.setAdPanelHeight(window.ADPanelHeight());
  } else {
    window.setAdTimeEnabled(false);
    window.setAdPanelHeight(window.adCheckHeight());
  }
}

CanvasRect AdCellRect(int input, int paintWidth) {
  const int width = std::max(paintWidth / kGridColumns, kMinCellWidth);
  const int left = (input / kGridRows) * width;
  const int top = (input % kGridRows) * kCellHeight;
  return CanvasRect{left, top, left + width, top + kCellHeight};
}

void DrawAdGrid(Canvas& canvas, int paintWidth, const std::array<double, kScanInputs>& means) {
  canvas.setFontName("Tahoma");
  canvas.setFontColour(SystemColour::BtnText);
  canvas.setBrushColour(SystemColour::BtnFace);
  std::string text;
  for (int input = 0; input < static_cast<int>(kScanInputs); ++input) {
    const CanvasRect cell = AdCellRect(input, paintWidth);
    text = std::to_string(input);
    text += ": ";
    text += FloatToStr3(means[static_cast<std::size_t>(input)]);
    canvas.TextRect(cell, cell.left, cell.top, text);
  }
}

void DrawAdGridWithoutReadings(Canvas& canvas, int paintWidth) {
  canvas.setFontName("Tahoma");
  canvas.setFontColour(SystemColour::BtnText);
  canvas.setBrushColour(SystemColour::BtnFace);
  for (int input = 0; input < static_cast<int>(kScanInputs); ++input) {
    const CanvasRect cell = AdCellRect(input, paintWidth);
    canvas.TextRect(cell, cell.left, cell.top, std::to_string(input) + ": " + kNoReading);
  }
}

std::string TargetAdLabelText(double input0, double input1) {
  return "0: " + FloatToStr3(input0) + "\r\n" + "1: " + FloatToStr3(input1);
}

std::string TargetAdLabelTextWithoutReadings() {
  return std::string("0: ") + kNoReading + "\r\n" + "1: " + kNoReading;
}

void ADTimeTimer(const BoardSelection& boards, DeviceLibrary& library, AdMonitorWindow& window) {
  if (boards.AIDevice == -1) {
    window.setAdCheckTicked(false);
    return;
  }

  // A scan that fails delivers nothing, and a mean with it would show a
  // board that has gone away as inputs at 0 V: the event shows no values for
  // that board and does not scan it further.
  Status failure = 0;
  ScanBuffer scan;
  ScanBuffer sums{};
  const auto reference = static_cast<std::uint32_t>(boards.AIDevice);
  for (int i = 0; i < kReferenceScans && failure == 0; ++i) {
    scan.fill(0.0);
    failure = library.ADC_GetScanV(reference, scan);
    for (std::size_t n = 0; n < kScanInputs; ++n) sums[n] += scan[n];
  }
  if (failure != 0) {
    DrawAdGridWithoutReadings(window.adPaintCanvas(), window.adPaintWidth());
  } else {
    ScanBuffer means;
    for (std::size_t n = 0; n < kScanInputs; ++n) {
      means[n] = static_cast<double>(static_cast<long double>(sums[n]) * (1.0L / kReferenceScans));
    }
    DrawAdGrid(window.adPaintCanvas(), window.adPaintWidth(), means);
  }

  // Only the target panel's own setting counts: while the strip around it is
  // collapsed a panel that is set visible still keeps its readout running.
  if (boards.AODevice != -1 && window.aoadPanelVisible()) {
    const int scans = 1 << window.smoothTrackPosition();
    const auto target = static_cast<std::uint32_t>(boards.AODevice);
    Status targetFailure = 0;
    double sum0 = 0.0;
    double sum1 = 0.0;
    for (int i = 0; i < scans && targetFailure == 0; ++i) {
      scan[0] = 0.0;
      scan[1] = 0.0;
      targetFailure = library.ADC_GetScanV(target, scan);
      sum0 += scan[0];
      sum1 += scan[1];
    }
    window.setAoadLabelText(targetFailure != 0 ? TargetAdLabelTextWithoutReadings()
                                               : TargetAdLabelText(sum0 / scans, sum1 / scans));
    if (failure == 0) failure = targetFailure;
  }

  // One line when the scans start failing; none while they go on failing.
  if (failure != 0 && !window.scanFailing()) {
    window.appendLog(LogResultLine("ADC_GetScanV", failure));
  }
  window.setScanFailing(failure != 0);
}

}  // namespace quorin
