#include "perf/perf_support.h"

#include <random>
#include <stdexcept>

#include "engine/calibration_run.h"
#include "sim/simulated_bench.h"

namespace quorin::perf {

ScratchDirectory::ScratchDirectory(const std::filesystem::path& base)
    : previous_(std::filesystem::current_path()) {
  std::random_device random;
  path_ = (base.empty() ? std::filesystem::temp_directory_path() : base) /
          ("quorin-perf-" + std::to_string(random()) + std::to_string(random()));
  std::filesystem::create_directories(path_);
  std::filesystem::current_path(path_);
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
  std::filesystem::remove_all(path_, ignored);
}

const ChannelReadings& simulatedReadings() {
  static const ChannelReadings readings = [] {
    ScratchDirectory directory;
    sim::SimulatedBench bench;
    UnwatchedRunWindow window;
    UnpausedClock clock;
    ProgramState state;
    state.TicksPerMs = clock.performanceFrequency() / 1000;
    RunRecord record;
    GoButtonClick(state, RunServices{bench, window, clock, &record});
    if (!record.completed)
      throw std::runtime_error("the run on the simulated bench did not complete");
    return ChannelReadings{record.LowCounts, record.HighCounts};
  }();
  return readings;
}

}  // namespace quorin::perf
