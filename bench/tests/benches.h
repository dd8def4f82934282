// Simulated benches for the checks' tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>

#include "sim/bench_description.h"

namespace quorin::testing {

inline constexpr std::uint32_t kReference = 0;
inline constexpr std::uint32_t kTarget = 1;

// A reference at index 0 and a target of `targetId` at index 1, both without
// errors and with no noise, so every reading is exact; A/D inputs (where the
// target has them) at 2.5 V and -1.25 V.
inline sim::BenchDescription IdealBench(std::uint32_t targetId = 0x8060) {
  sim::BenchDescription bench;
  bench.noiseVolts = 0.0;
  bench.boards.resize(2);
  bench.boards[0].index = kReference;
  bench.boards[0].productId = 0x8040;
  bench.boards[1].index = kTarget;
  bench.boards[1].productId = targetId;
  bench.boards[1].adInputsVolts = {2.5, -1.25};
  return bench;
}

// The same with digital lines that fail: pairs of line (0 to 15) and fault.
inline sim::BenchDescription BenchWithLineFaults(
    std::initializer_list<std::pair<int, sim::LineFault>> faults) {
  sim::BenchDescription bench = IdealBench();
  for (const auto& [line, fault] : faults) {
    bench.boards[1].dioLines[static_cast<std::size_t>(line)] = fault;
  }
  return bench;
}

}  // namespace quorin::testing
