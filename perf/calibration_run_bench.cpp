// A whole 16-channel calibration run on the simulated bench, with instant
// boards and no pauses: the run's total and the part of it spent inside the
// device library. What is left is the program's own work, to be set against
// the correction files alone (BM_SaveCalFile16).
#include <benchmark/benchmark.h>

#include "engine/calibration_run.h"
#include "perf/perf_support.h"
#include "sim/simulated_bench.h"

namespace quorin::perf {
namespace {

void BM_CalibrationRun16(benchmark::State& state) {
  ScratchDirectory directory;
  sim::SimulatedBench bench;  // the default bench: a 16-channel target, no latencies
  TimedDeviceLibrary library(bench);
  UnwatchedRunWindow window;
  UnpausedClock clock;
  ProgramState program;
  program.TicksPerMs = clock.performanceFrequency() / 1000;
  program.InterChannelDelay = 0;  // PacedWait still pumps once after every identity load
  for (auto _ : state) {
    RunRecord record;
    GoButtonClick(program, RunServices{library, window, clock, &record});
    if (!record.completed) {
      state.SkipWithError("the run did not complete");
      return;
    }
  }
  state.counters["device_us"] =
      benchmark::Counter(library.nanoseconds / 1000, benchmark::Counter::kAvgIterations);
  state.counters["device_cpu_us"] =
      benchmark::Counter(library.cpuNanoseconds / 1000, benchmark::Counter::kAvgIterations);
  state.counters["device_calls"] =
      benchmark::Counter(static_cast<double>(library.calls), benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_CalibrationRun16)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorin::perf
