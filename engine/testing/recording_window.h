// A window for tests: records the log and every window operation a handler
// makes, and lets a test act at each message pump (a nested handler, say).
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "engine/run_window.h"

namespace quorin::testing {

class RecordingWindow : public RunWindow {
 public:
  // Inputs a test sets before a run.
  int range = 1;
  std::string offset = ".000";
  std::array<bool, 16> channels = {true, true, true, true, true, true, true, true,
                                   true, true, true, true, true, true, true, true};
  char separator = '.';

  // What the handlers did.
  std::vector<std::string> log;
  std::vector<std::string> calls;  // window operations in order, e.g. "goEnabled=0"
  bool adOn = false;
  bool goEnabled = true;
  bool bottomStripCollapsed = false;
  bool targetAdPanelVisible = false;
  bool targetAdLabelCleared = false;
  std::array<std::string, 3> dacCaptions = {"1/10", "Mid", "9/10"};
  int beeps = 0;
  int pumps = 0;
  mutable int inputReads = 0;  // how often a handler read the inputs above

  // Called on every pump, after it is counted.
  std::function<void()> onPump;

  void clearLog() override {
    log.clear();
    calls.emplace_back("clearLog");
  }
  void appendLog(const std::string& line) override { log.push_back(line); }
  void pumpMessages() override {
    ++pumps;
    if (onPump) onPump();
  }
  bool adDisplayOn() const override { return adOn; }
  void setAdDisplayOn(bool on) override {
    if (on == adOn) return;
    adOn = on;
    calls.push_back(on ? "adDisplayOn" : "adDisplayOff");
  }
  void setGoEnabled(bool enabled) override {
    goEnabled = enabled;
    calls.push_back(enabled ? "goEnabled" : "goDisabled");
  }
  void collapseBottomStrip() override {
    bottomStripCollapsed = true;
    calls.emplace_back("collapseBottomStrip");
  }
  void restoreBottomStrip() override {
    bottomStripCollapsed = false;
    calls.emplace_back("restoreBottomStrip");
  }
  RunInputs runInputs() const override {
    ++inputReads;
    return RunInputs{range, offset, channels, separator};
  }
  void clearTargetAdLabel() override {
    targetAdLabelCleared = true;
    calls.emplace_back("clearTargetAdLabel");
  }
  void setTargetAdPanelVisible(bool visible) override {
    targetAdPanelVisible = visible;
    calls.push_back(visible ? "targetAdPanelShown" : "targetAdPanelHidden");
  }
  void setDacButtonCaptions(const std::string& low, const std::string& mid,
                            const std::string& high) override {
    dacCaptions = {low, mid, high};
    calls.emplace_back("setDacButtonCaptions");
  }
  void beep() override {
    ++beeps;
    calls.emplace_back("beep");
  }
};

}  // namespace quorin::testing
