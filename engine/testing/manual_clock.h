// A clock that tests move by hand. Each read of the counter can also advance
// it by a fixed step, so a spinning wait makes progress without real time.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/clock.h"

namespace quorin::testing {

class ManualClock : public Clock {
 public:
  std::uint32_t ticks = 0;   // millisecond tick count (wraps)
  std::int64_t counter = 0;  // high-resolution counter
  std::int64_t frequency = 10'000'000;
  std::int64_t stepPerCounterRead = 0;
  std::vector<std::uint32_t> sleeps;  // every sleep requested, in ms

  std::uint32_t tickCount() override { return ticks; }
  std::int64_t performanceCounter() override {
    const std::int64_t now = counter;
    // Wraps like a hardware counter, so tests can run it across its end.
    counter = static_cast<std::int64_t>(static_cast<std::uint64_t>(counter) +
                                        static_cast<std::uint64_t>(stepPerCounterRead));
    return now;
  }
  std::int64_t performanceFrequency() override { return frequency; }
  void sleepMs(std::uint32_t ms) override {
    sleeps.push_back(ms);
    ticks += ms;
  }
};

}  // namespace quorin::testing
