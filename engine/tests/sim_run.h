// A calibration run on the simulated bench, in a scratch directory of its own,
// with what a test needs to judge how it ended: the log, the files left in the
// directory and the tables the target's channels hold.
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/cal_file.h"
#include "engine/calibration_run.h"
#include "engine/testing/manual_clock.h"
#include "engine/testing/recording_window.h"
#include "engine/testing/scratch_dir.h"
#include "sim/correction_file.h"
#include "sim/simulated_bench.h"

namespace quorin::testing {

// The default bench's target sits at device index 1.
inline constexpr std::uint32_t kSimTarget = 1;

// The correction file text that a table through (4096, low) and (61440, high) must give.
inline std::string expectedCalText(double low, double high) {
  return calFileText([&](unsigned i) { return CalEntry(i, low, high); });
}

// The default bench without reading noise, so that equal outputs read equal.
inline sim::BenchDescription quietBench() {
  sim::BenchDescription description = sim::defaultBenchDescription();
  description.noiseVolts = 0.0;
  return description;
}

class SimRun {
 public:
  ScratchDir dir;
  sim::SimulatedBench bench;
  RecordingWindow window;
  ManualClock clock;
  ProgramState state;
  RunResult result;

  explicit SimRun(const sim::BenchDescription& description = quietBench()) : bench(description) {
    state.TicksPerMs = 10'000;
    clock.stepPerCounterRead = 10'000;  // a wait of 0 ms pumps once
  }

  // One press of Go; the result shows this run only. Errors reach the caller.
  void go(const RawWrite& write = {}) {
    result = GoButtonClick(state, RunServices{bench, window, clock, write});
    if (result.error) std::rethrow_exception(result.error);
  }

  const sim::CorrectionTable& table(std::uint32_t channel) const {
    return bench.channelTable(kSimTarget, channel);
  }

  // Names in the directory that a correction file's write may leave behind
  // when it goes wrong: anything but the files themselves.
  std::vector<std::string> strayNames(const std::set<std::string>& allowed) const {
    std::vector<std::string> stray;
    for (const auto& name : dir.names()) {
      if (!allowed.contains(name)) stray.push_back(name);
    }
    return stray;
  }

  // True when `lines` appear in the log in this order (others may lie between).
  bool logHasInOrder(const std::vector<std::string>& lines) const {
    auto at = window.log.begin();
    for (const auto& line : lines) {
      at = std::find(at, window.log.end(), line);
      if (at == window.log.end()) return false;
      ++at;
    }
    return true;
  }
};

// The table a correction file on disk holds, or nothing when it is not one.
inline std::optional<sim::CorrectionTable> tableInFile(const std::string& name) {
  const std::string bytes = readFile(name);
  return sim::parseCorrectionFile(bytes);
}

}  // namespace quorin::testing
