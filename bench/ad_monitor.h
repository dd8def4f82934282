// The A/D monitor: a live display, every 100 ms, of the reference board's 16
// inputs (each the mean of seven scans) and, for a target with A/D inputs of
// its own, of the target's first two inputs averaged over 2^SmoothTrack scans.
//
// The monitor is Hidden (panel height 0, timer off) until a run completes,
// Running (panel open, timer on) while "Show A/D Readings" is ticked, and
// Collapsed (only the check box in view, timer off) once it is unticked.
#pragma once

#include <array>
#include <string>

#include "bench/canvas.h"
#include "engine/device_library.h"
#include "engine/program_state.h"

namespace quorin {

// The controls of the window that the monitor reads and sets.
class AdMonitorWindow {
 public:
  virtual ~AdMonitorWindow() = default;

  // "Show A/D Readings". Setting a new state runs ADCheckClick, as a click on
  // the box does; setting the state it already has runs nothing.
  virtual bool adCheckTicked() const = 0;
  virtual void setAdCheckTicked(bool ticked) = 0;

  // The 100 ms timer whose events run ADTimeTimer.
  virtual void setAdTimeEnabled(bool enabled) = 0;

  // Heights in pixels: of the A/D panel (set), of the check box at its top,
  // and the panel's design height saved at start-up.
  virtual void setAdPanelHeight(int height) = 0;
  virtual int adCheckHeight() const = 0;
  virtual int ADPanelHeight() const = 0;

  // The paint box below the check box, and its canvas.
  virtual int adPaintWidth() const = 0;
  virtual Canvas& adPaintCanvas() = 0;

  // The target's readout: the smoothing track bar (0 to 11), the visibility
  // setting of the target's A/D panel itself (whatever its parent strip does),
  // and the two-line label.
  virtual int smoothTrackPosition() const = 0;
  virtual bool aoadPanelVisible() const = 0;
  virtual void setAoadLabelText(const std::string& text) = 0;

  // The log, where a failing scan is reported, and whether the scans failed
  // at the last event, which the window keeps from one event to the next so
  // that a failure is logged once when it starts rather than ten times a second.
  virtual void appendLog(const std::string& line) = 0;
  virtual bool scanFailing() const = 0;
  virtual void setScanFailing(bool failing) = 0;
};

// The click handling of "Show A/D Readings": ticked opens the panel to its
// design height and starts the timer; unticked stops the timer and leaves only
// the check box in view.
void ADCheckClick(AdMonitorWindow& window);

// One timer event: unticks the box when there is no reference board;
// otherwise scans and draws the grid, then the target's readout when the
// target has one. A board whose scan fails shows no values ("----") in place
// of a reading, and the first event that fails logs the status of the failing
// ADC_GetScanV. Reads the selection and keeps nothing between events but
// whether the scans were failing, so it may run inside a calibration run's
// message pump.
void ADTimeTimer(const BoardSelection& boards, DeviceLibrary& library, AdMonitorWindow& window);

// The grid's cell of reference input `input` (0 to 15) on a paint box
// `paintWidth` pixels wide: four columns of at least 25 pixels, rows of 16,
// inputs running down the columns.
CanvasRect AdCellRect(int input, int paintWidth);

// What a cell or the readout shows in place of a value that a failed scan
// did not deliver.
inline constexpr const char* kNoReading = "----";

// Draws the 16 means as "n: volts" into their cells.
void DrawAdGrid(Canvas& canvas, int paintWidth, const std::array<double, kScanInputs>& means);
// The same with no values: every cell reads "n: ----".
void DrawAdGridWithoutReadings(Canvas& canvas, int paintWidth);

// The two lines of the target's readout; "----" in place of each value when
// the scans failed.
std::string TargetAdLabelText(double input0, double input1);
std::string TargetAdLabelTextWithoutReadings();

}  // namespace quorin
