// A whole 16-channel calibration run on the simulated bench, with instant
// boards and no pauses, and in the same rounds the 16 correction files
// alone. The run's time less the time spent inside the device library is the
// program's own work; the files are its one heavy part.
#include <benchmark/benchmark.h>

#include "engine/calibration_run.h"
#include "perf/perf_support.h"
#include "sim/simulated_bench.h"

namespace quorin::perf {
namespace {

constexpr int kRounds = 20;

void BM_CalibrationRun16(benchmark::State& state) {
  ScratchDirectory directory;
  sim::SimulatedBench bench;  // the default bench: a 16-channel target, no latencies
  TimedDeviceLibrary library(bench);
  UnwatchedRunWindow window;
  UnpausedClock clock;
  ProgramState program;
  program.TicksPerMs = clock.performanceFrequency() / 1000;
  program.InterChannelDelay = 0;  // PacedWait still pumps once after every identity load
  const ChannelReadings& readings = simulatedReadings();
  CalText text;
  Rounds rounds;
  bool completed = true;
  for (auto _ : state) {
    const double deviceWall = library.nanoseconds;
    const double deviceCpu = library.cpuNanoseconds;
    const Timing run = timed([&] {
      completed &= GoButtonClick(program, RunServices{library, window, clock}).completed();
    });
    const Timing device{library.nanoseconds - deviceWall, library.cpuNanoseconds - deviceCpu};
    rounds.add("run", run);
    rounds.add("device", device);
    rounds.add("own", Timing{run.wallNanoseconds - device.wallNanoseconds,
                             run.cpuNanoseconds - device.cpuNanoseconds});
    const Timing files = timed([&] {
      for (int channel = 0; channel < 16; ++channel) {
        const auto k = static_cast<std::size_t>(channel);
        SaveCalFile(channel, readings.low[k], readings.high[k], text);
      }
    });
    rounds.add("files", files);
    state.SetIterationTime((run.wallNanoseconds + files.wallNanoseconds) / 1e9);
  }
  if (!completed) {
    state.SkipWithError("a run did not complete");
    return;
  }
  rounds.report(state, {{"own_to_files", {"own", "files"}}});
  state.counters["device_calls"] = static_cast<double>(library.calls) / kRounds;
}

BENCHMARK(BM_CalibrationRun16)
    ->Iterations(kRounds)
    ->Repetitions(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorin::perf
