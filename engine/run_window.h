// What the handlers of the engine and the bench checks need of the window.
// The Qt main window and the headless front end both implement these; tests
// use a recording fake. Text is Windows-1252.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "engine/device_library.h"

namespace quorin {

// The log and the message pump: every handler that reports needs these.
class LogWindow {
 public:
  virtual ~LogWindow() = default;
  virtual void clearLog() = 0;
  virtual void appendLog(const std::string& line) = 0;
  // Handles pending window events without waiting; other handlers may run
  // nested inside this call.
  virtual void pumpMessages() = 0;
};

// Appends the status line of a device call: "name: OK" or "name: Error N".
void LogResult(LogWindow& window, std::string_view name, Status status);

// The operator's choices for one run, as the window holds them: raw states
// and texts, which the run converts at the steps that use them.
struct RunInputs {
  int rangeIndex = 1;               // the range item index; -1 when none is chosen
  std::string offsetText = ".000";  // the ground offset in volts, as typed
  std::array<bool, 16> channelChecked = {true, true, true, true, true, true, true, true,
                                         true, true, true, true, true, true, true, true};
  // The user's locale decimal separator, for the platform's number
  // conversions (the ground offset, the DAC button captions).
  char decimalSeparator = '.';
};

// The window operations of a calibration run.
class RunWindow : public LogWindow {
 public:
  // "Show A/D Readings": setting a new state runs its click handling, which
  // starts or stops the A/D monitor.
  virtual bool adDisplayOn() const = 0;
  virtual void setAdDisplayOn(bool on) = 0;

  virtual void setGoEnabled(bool enabled) = 0;

  // The bottom strip (DAC buttons, target A/D readout): collapsed to height 0,
  // or restored to its design height.
  virtual void collapseBottomStrip() = 0;
  virtual void restoreBottomStrip() = 0;

  // The operator's choices, read once by a run.
  virtual RunInputs runInputs() const = 0;

  // The finish of a completed run.
  virtual void clearTargetAdLabel() = 0;
  virtual void setTargetAdPanelVisible(bool visible) = 0;
  virtual void setDacButtonCaptions(const std::string& low, const std::string& mid,
                                    const std::string& high) = 0;
  virtual void beep() = 0;
};

}  // namespace quorin
