// The progress line of a run on a terminal: one line on standard error,
// rewritten in place (the step, channel k of n, the paced wait counting down,
// an estimate of the time left), cleared before every log line and redrawn
// after it, so that the log reads as it does without it.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "engine/calibration_run.h"
#include "engine/clock.h"

namespace quorin::cli {

class ProgressLine {
 public:
  // `codes`: the codes the run measures (with a drift guard's repeat).
  ProgressLine(std::ostream& err, Clock& clock, int codes)
      : err_(err), clock_(clock), codes_(codes) {}

  void step(const RunStep& step);
  // A step of quorin-cal's own: "measuring as found", "verifying".
  void phase(const std::string& text);
  // On every turn of a paced wait: the countdown.
  void pump();
  void beforeLogLine() { erase(); }
  void afterLogLine() { draw(); }
  // Gone for good, before the end of the run is said.
  void finish();

 private:
  std::string text() const;
  void draw();
  void erase();

  std::ostream& err_;
  Clock& clock_;
  int codes_;
  bool finished_ = false;
  std::string label_;
  std::size_t shown_ = 0;  // characters on the line now; 0: nothing shown
  std::string drawn_;      // what is on the line now
  bool started_ = false;
  std::uint32_t start_ = 0;  // tick count at the first step, ms
  int channels_ = 0;         // selected channels, once the identity loads begin
  int done_ = 0;             // identity loads, codes, files and uploads done
  std::int32_t delayMs_ = 0;
  int waitsDone_ = 0;
  bool waiting_ = false;
  std::uint32_t waitStart_ = 0;
};

}  // namespace quorin::cli
