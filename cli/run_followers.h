// Whoever follows a run of quorin-cal besides its log: the event stream of
// --events and the progress line on a terminal. Without either, nothing here
// acts and the run is as it always was.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "cli/cal_options.h"
#include "cli/console_window.h"
#include "cli/event_stream.h"
#include "cli/exit_status.h"
#include "cli/observed_library.h"
#include "cli/progress_line.h"
#include "engine/calibration_run.h"
#include "engine/clock.h"

namespace quorin::cli {

class RunFollowers {
 public:
  // `events` and `progress` as prepareRun and the program made them.
  RunFollowers(const CalOptions& options, std::shared_ptr<EventStream> events, bool progress,
               std::ostream& err, Clock& clock);

  // Before the run: the stream's first line, and the hooks of the run and
  // its window. Hooks already set are kept and called.
  void attach(RunServices& services, ConsoleWindow& window, const ObservedLibrary& observed,
              const std::string& mode, bool simulated);
  // A step of quorin-cal's own: "verify".
  void phase(const std::string& name, int count = 0);
  // The progress line is gone for good, before the run's end is said.
  void finishProgress();
  // Every as-found and as-left point and every channel's verdict, from the
  // report of the run (judged as the report judges them).
  void judged(const nlohmann::ordered_json& report);
  // Whether the event stream, when there is one, took every line.
  bool good() const { return !events_ || events_->good(); }
  // The exit status the options ask for, and the stream's last line.
  int end(const LineEndInputs& in, const std::string& reason);

 private:
  const CalOptions& options_;
  std::shared_ptr<EventStream> events_;
  std::unique_ptr<ProgressLine> progress_;
};

}  // namespace quorin::cli
