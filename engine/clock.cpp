/*
 * Implements the system clock on the steady clock, reading milliseconds for the tick count and
 * nanoseconds for the counter, both counted from its epoch.
 */
#include "engine/clock.h"

#include <chrono>
#include <thread>

namespace quorin {

namespace {
using Steady = std::chrono::steady_clock;
}

std::uint32_t SystemClock::tickCount() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now().time_since_epoch());
  return static_cast<std::uint32_t>(ms.count());  // wraps like the system's tick count
}

std::int64_t SystemClock::performanceCounter() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now().time_since_epoch())
      .count();
}

std::int64_t SystemClock::performanceFrequency() {
  // Must match the nanosecond units of performanceCounter; changing one without the other skews
  // every conversion of counter ticks to time.
  return 1'000'000'000;
}

void SystemClock::sleepMs(std::uint32_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace quorin
