// How close a table made from a measured curve gets, and what it costs: for
// every setting of points and scans, whole calibration runs on a simulated
// bench (sim/benches/nonlinear.json unless a file is named), each checked
// after the run as --verify checks it (the nine codes, the calibration points
// and every code halfway between two), 8 scans averaged at each. Prints one
// markdown table:
//
//   quorin_perf_curve_table [BENCH.json] [--runs N]
//
// The error figure is the largest |as-left error| over every channel and
// every run of the setting (each run on its own noise seed); the time is the
// median over the runs of GoButtonClick alone (no verification), with the
// 1 ms settling pause after each DACMultiDirect and no paced waits
// (InterChannelDelay 0), on the system clock and in processor time; the
// ratios are against the two-point, one-scan run, the design's.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/calibration_run.h"
#include "perf/perf_support.h"
#include "record/verification.h"
#include "sim/bench_description_json.h"
#include "sim/simulated_bench.h"

#ifndef QUORIN_SOURCE_DIR
#define QUORIN_SOURCE_DIR "."
#endif

namespace quorin::perf {
namespace {

struct Setting {
  int points;
  int scans;
};

struct Outcome {
  double worstHalfway = 0;  // counts
  double worstAll = 0;      // counts
  double worstTrue = 0;     // counts: the bench's own output at the halfway codes, unread
  double wallMs = 0;        // median
  double cpuMs = 0;         // median
  bool completed = true;
  std::string failure;
};

// The codes halfway between two consecutive calibration points.
std::vector<std::uint16_t> halfwayCodes(const CurveMeasurement& measurement) {
  const std::vector<std::uint16_t> points = measurement.codes();
  std::vector<std::uint16_t> codes;
  for (std::size_t p = 1; p < points.size(); ++p) {
    codes.push_back(static_cast<std::uint16_t>((points[p - 1] + points[p]) / 2));
  }
  return codes;
}

Outcome measure(const sim::BenchDescription& bench, Setting setting, int runs) {
  Outcome outcome;
  const CurveMeasurement measurement{setting.points, setting.scans, std::nullopt};
  // What --verify checks, and for the two-point run its one halfway code.
  std::vector<std::uint16_t> codes = record::verificationCodes(measurement);
  const std::vector<std::uint16_t> halfway = halfwayCodes(measurement);
  codes.insert(codes.end(), halfway.begin(), halfway.end());
  std::sort(codes.begin(), codes.end());
  codes.erase(std::unique(codes.begin(), codes.end()), codes.end());

  std::vector<double> wall;
  std::vector<double> cpu;
  for (int run = 0; run < runs; ++run) {
    ScratchDirectory directory;
    sim::BenchDescription description = bench;
    description.seed = bench.seed + static_cast<std::uint64_t>(run);
    sim::SimulatedBench board(description);
    UnwatchedRunWindow window;
    SystemClock clock;
    ProgramState state;
    state.TicksPerMs = clock.performanceFrequency() / 1000;
    state.InterChannelDelay = 0;
    RunServices services{board, window, clock};
    services.measurement = measurement;
    RunResult result;
    const Timing timing = timed([&] { result = GoButtonClick(state, services); });
    if (!result.completed()) {
      outcome.completed = false;
      outcome.failure = result.message;
      return outcome;
    }
    wall.push_back(timing.wallNanoseconds / 1e6);
    cpu.push_back(timing.cpuNanoseconds / 1e6);

    std::vector<std::string> problems;
    const auto measured = record::measureOutputs(board, state, result.ChannelSelected, clock,
                                                 record::kVerifyScans, problems, codes);
    if (!problems.empty()) {
      outcome.completed = false;
      outcome.failure = problems.front();
      return outcome;
    }
    // What the outputs truly are at the halfway codes, as the bench holds
    // them: no noise and no quantisation of the reference in between. The
    // runs use the ±5 V range: counts are (V / 10 + 0.5) x 65536, the ground
    // difference added as the reference sees it.
    for (const std::uint16_t code : halfway) {
      SetAllDACs(state.boards, board, code);
      for (std::int32_t ch = 0; ch < state.boards.AOChannels; ++ch) {
        if (!result.ChannelSelected[static_cast<std::size_t>(ch)]) continue;
        const double volts = board.outputVolts(static_cast<std::uint32_t>(state.boards.AODevice),
                                               static_cast<std::uint32_t>(ch));
        const double counts = ((volts + bench.groundDifferenceVolts) / 10.0 + 0.5) * 65536.0;
        outcome.worstTrue = std::max(outcome.worstTrue, std::fabs(counts - code));
      }
    }
    for (const auto& channel : measured) {
      if (!channel.selected) continue;
      for (const auto& point : channel.points) {
        const double error = std::fabs(point.error);
        outcome.worstAll = std::max(outcome.worstAll, error);
        if (std::find(halfway.begin(), halfway.end(), point.code) != halfway.end()) {
          outcome.worstHalfway = std::max(outcome.worstHalfway, error);
        }
      }
    }
  }
  outcome.wallMs = median(wall);
  outcome.cpuMs = median(cpu);
  return outcome;
}

int run(int argc, char** argv) {
  std::string benchFile = QUORIN_SOURCE_DIR "/sim/benches/nonlinear.json";
  int runs = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      benchFile = arg;
    }
  }
  const sim::BenchDescription bench = sim::loadBenchDescription(benchFile);
  // The reference's noise in counts of the ±5 V range the runs use: 1 count
  // is 10 V / 65536.
  const double noiseCounts = bench.noiseVolts / 10.0 * 65536.0;

  std::vector<Setting> settings;
  for (const int points : {2, 5, 9, 17, 33}) {
    for (const int scans : {1, 4, 16}) settings.push_back({points, scans});
  }
  settings.push_back({17, 8});
  settings.push_back({65, 16});

  std::printf("Bench: %s, %d runs per setting (noise seeds %llu to %llu).\n\n", benchFile.c_str(),
              runs, static_cast<unsigned long long>(bench.seed),
              static_cast<unsigned long long>(bench.seed + static_cast<std::uint64_t>(runs) - 1));
  std::printf(
      "| points | scans | largest as-left error at the halfway codes | at every code checked | "
      "true output error at the halfway codes | noise / sqrt(scans) | run time, wall (cpu) | "
      "against the two-point run, wall (cpu) |\n"
      "|---|---|---|---|---|---|---|---|\n");
  const Outcome base = measure(bench, {2, 1}, runs);
  for (const Setting setting : settings) {
    const Outcome outcome =
        setting.points == 2 && setting.scans == 1 ? base : measure(bench, setting, runs);
    if (!outcome.completed) {
      std::printf("| %d | %d | the run did not complete: %s | | | | | |\n", setting.points,
                  setting.scans, outcome.failure.c_str());
      continue;
    }
    std::printf(
        "| %d | %d | %.2f counts | %.2f counts | %.2f counts | %.3f counts | "
        "%.1f ms (%.1f ms) | %.1fx (%.1fx) |\n",
        setting.points, setting.scans, outcome.worstHalfway, outcome.worstAll, outcome.worstTrue,
        noiseCounts / std::sqrt(setting.scans), outcome.wallMs, outcome.cpuMs,
        outcome.wallMs / base.wallMs, outcome.cpuMs / base.cpuMs);
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace
}  // namespace quorin::perf

int main(int argc, char** argv) {
  try {
    return quorin::perf::run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quorin_perf_curve_table: %s\n", error.what());
    return 2;
  }
}
