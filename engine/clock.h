// Time as a calibration run sees it: the system's millisecond tick count, a
// high-resolution counter and short sleeps. Tests drive a manual clock instead.
#pragma once

#include <cstdint>

namespace quorin {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary start; wraps around at 2^32.
  virtual std::uint32_t tickCount() = 0;
  // The high-resolution counter and its frequency in ticks per second.
  virtual std::int64_t performanceCounter() = 0;
  virtual std::int64_t performanceFrequency() = 0;
  virtual void sleepMs(std::uint32_t ms) = 0;
};

// The machine's monotonic clock: nanosecond counter, tick count in milliseconds.
class SystemClock final : public Clock {
 public:
  std::uint32_t tickCount() override;
  std::int64_t performanceCounter() override;
  std::int64_t performanceFrequency() override;
  void sleepMs(std::uint32_t ms) override;
};

}  // namespace quorin
