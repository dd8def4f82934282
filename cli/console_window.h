// The window of a headless run: the operator's choices come from the command
// line, log lines go to a stream as they are appended, in UTF-8.
#pragma once

#include <array>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/run_window.h"

namespace quorin::cli {

class ConsoleWindow final : public RunWindow {
 public:
  ConsoleWindow(std::ostream& out, RunInputs inputs) : out_(out), inputs_(std::move(inputs)) {}

  // Every line of the run, as the engine wrote it (Windows-1252).
  const std::vector<std::string>& log() const { return log_; }
  const std::array<std::string, 3>& dacCaptions() const { return captions_; }

  void clearLog() override { log_.clear(); }
  void appendLog(const std::string& line) override;
  void pumpMessages() override {
    if (onPump) onPump();
  }
  bool adDisplayOn() const override { return adOn_; }
  void setAdDisplayOn(bool on) override { adOn_ = on; }
  void setGoEnabled(bool) override {}
  void collapseBottomStrip() override {}
  void restoreBottomStrip() override {}
  RunInputs runInputs() const override { return inputs_; }
  void clearTargetAdLabel() override {}
  void setTargetAdPanelVisible(bool) override {}
  void setDacButtonCaptions(const std::string& low, const std::string& mid,
                            const std::string& high) override {
    captions_ = {low, mid, high};
  }
  void beep() override {}

  // Called before and after every log line is written and on every pump: a
  // line drawn on the terminal between the log's lines. Empty: nothing.
  std::function<void()> beforeLine;
  std::function<void()> afterLine;
  std::function<void()> onPump;

 private:
  std::ostream& out_;
  RunInputs inputs_;
  bool adOn_ = false;
  std::vector<std::string> log_;
  std::array<std::string, 3> captions_ = {"1/10", "Mid", "9/10"};
};

}  // namespace quorin::cli
