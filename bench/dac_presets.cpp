/*
 * Routes the three preset buttons through one helper that refuses until a run has chosen a target,
 * then sets every target output to that button's code and logs the returned status.
 */
#include "bench/dac_presets.h"

#include "engine/calibration_run.h"

namespace quorin {

namespace {

void SetAllDACsAndLog(const BoardSelection& boards, DeviceLibrary& library, LogWindow& window,
                      std::uint16_t code) {
  // The channel test also refuses the start-up selection {-1, -1, 0}; either check alone would
  // otherwise let a half-filled selection reach SetAllDACs.
  if (boards.AODevice < 0 || boards.AOChannels <= 0) {
    window.appendLog("Need to use Go first.");
    return;
  }
  LogResult(window, "DACMultiDirect", SetAllDACs(boards, library, code));
}

}  // namespace

void DACLowButtonClick(const BoardSelection& boards, DeviceLibrary& library, LogWindow& window) {
  SetAllDACsAndLog(boards, library, window, kDacLowCode);
}

void DACMidButtonClick(const BoardSelection& boards, DeviceLibrary& library, LogWindow& window) {
  SetAllDACsAndLog(boards, library, window, kDacMidCode);
}

void DACHighButtonClick(const BoardSelection& boards, DeviceLibrary& library, LogWindow& window) {
  SetAllDACsAndLog(boards, library, window, kDacHighCode);
}

}  // namespace quorin
