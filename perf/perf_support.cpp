/*
 * Helpers shared by the benchmarks: a scratch directory that is the current directory while it
 * lives, a median, named per-round timings, and one cached set of readings from a simulated run.
 * Benchmarks add each round's timings to Rounds under names. report then turns them into per-name
 * medians and median ratios in the benchmark's counters.
 */
#include "perf/perf_support.h"

#include <algorithm>
#include <random>
#include <stdexcept>

#include "engine/calibration_run.h"
#include "sim/simulated_bench.h"

namespace quorin::perf {

// The old current directory is saved before anything changes, so the destructor can return to it.
// The name joins two random_device draws, and the new directory becomes current at once.
ScratchDirectory::ScratchDirectory(const std::filesystem::path& base)
    : previous_(std::filesystem::current_path()) {
  std::random_device random;
  path_ = (base.empty() ? std::filesystem::temp_directory_path() : base) /
          ("quorin-perf-" + std::to_string(random()) + std::to_string(random()));
  std::filesystem::create_directories(path_);
  std::filesystem::current_path(path_);
}

// The error_code overloads keep the destructor from throwing: it restores the old directory first,
// then removes the scratch tree.
ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
  std::filesystem::remove_all(path_, ignored);
}

// Takes its own copy to sort, and returns 0 when empty. For an even count it averages the two
// middle values, so {1,3,5,7} gives (3+5)/2 = 4.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// A linear search keeps names in the order first added, which is the order report writes them.
void Rounds::add(const std::string& name, Timing timing) {
  for (auto& [key, timings] : samples_) {
    if (key == name) {
      timings.push_back(timing);
      return;
    }
  }
  samples_.push_back({name, {timing}});
}

const std::vector<Timing>& Rounds::of(const std::string& name) const {
  for (const auto& [key, timings] : samples_) {
    if (key == name) return timings;
  }
  throw std::out_of_range("no measurements of " + name);
}

namespace {
double pick(const Timing& timing, bool cpu) {
  return cpu ? timing.cpuNanoseconds : timing.wallNanoseconds;
}
}  // namespace

double Rounds::medianMicroseconds(const std::string& name, bool cpu) const {
  std::vector<double> values;
  for (const Timing& timing : of(name)) values.push_back(pick(timing, cpu) / 1000);
  return median(values);
}

// Rounds are paired by index. Any rounds past the shorter list are left out.
double Rounds::medianRatio(const std::string& numerator, const std::string& denominator,
                           bool cpu) const {
  const auto& top = of(numerator);
  const auto& bottom = of(denominator);
  std::vector<double> ratios;
  for (std::size_t k = 0; k < std::min(top.size(), bottom.size()); ++k) {
    ratios.push_back(pick(top[k], cpu) / pick(bottom[k], cpu));
  }
  return median(ratios);
}

void Rounds::report(
    benchmark::State& state,
    const std::vector<std::pair<std::string, std::pair<std::string, std::string>>>& ratios) const {
  for (const auto& [name, timings] : samples_) {
    state.counters[name + "_cpu_us"] = medianMicroseconds(name, true);
    state.counters[name + "_wall_us"] = medianMicroseconds(name, false);
  }
  for (const auto& [ratio, parts] : ratios) {
    state.counters[ratio + "_cpu"] = medianRatio(parts.first, parts.second, true);
    state.counters[ratio + "_wall"] = medianRatio(parts.first, parts.second, false);
  }
  // The round count is taken from the first name added.
  state.counters["rounds"] = static_cast<double>(samples_.empty() ? 0 : samples_[0].second.size());
}

const ChannelReadings& simulatedReadings() {
  // Runs once, on the first call. If it throws, the next call runs it again. The files the run
  // writes go with the scratch directory, and only the counts are kept.
  static const ChannelReadings readings = [] {
    ScratchDirectory directory;
    sim::SimulatedBench bench;
    UnwatchedRunWindow window;
    UnpausedClock clock;
    ProgramState state;
    state.TicksPerMs = clock.performanceFrequency() / 1000;
    const RunResult result = GoButtonClick(state, RunServices{bench, window, clock});
    if (!result.completed()) {
      throw std::runtime_error("the run on the simulated bench did not complete: " +
                               result.message);
    }
    return ChannelReadings{result.LowCounts, result.HighCounts};
  }();
  return readings;
}

}  // namespace quorin::perf
