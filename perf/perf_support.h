// What the performance measurements share: a directory to write correction files in, a
// device library that adds up the time spent inside it, and the quiet window
// and clock a run needs when nobody watches it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/clock.h"
#include "engine/device_library.h"
#include "engine/run_window.h"

namespace quorin::perf {

using Steady = std::chrono::steady_clock;

inline double nanosecondsSince(Steady::time_point start) {
  return std::chrono::duration<double, std::nano>(Steady::now() - start).count();
}

// Processor time of the calling thread, user and system, in nanoseconds. On a
// machine shared with other work it is the time the work itself took; the
// clock on the wall adds the waits for a core.
inline double threadCpuNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// How long one piece of work took.
struct Timing {
  double wallNanoseconds = 0;
  double cpuNanoseconds = 0;
};

template <typename Work>
Timing timed(Work&& work) {
  const double cpuStart = threadCpuNanoseconds();
  const auto start = Steady::now();
  work();
  return Timing{nanosecondsSince(start), threadCpuNanoseconds() - cpuStart};
}

// Measurements of two or more ways of doing the same work, taken in turn in
// the same rounds, so that a machine whose speed drifts (other work starting
// and stopping on a shared machine) shifts all of them alike. Figures are
// medians over the rounds; a ratio is the median of the rounds' ratios.
class Rounds {
 public:
  void add(const std::string& name, Timing timing);
  // Median time of `name` in microseconds, processor or wall time.
  double medianMicroseconds(const std::string& name, bool cpu) const;
  // Median over the rounds of f(round's timings of a) / g(round's timings of b).
  double medianRatio(const std::string& numerator, const std::string& denominator, bool cpu) const;
  const std::vector<Timing>& of(const std::string& name) const;
  // Puts both medians of each name and the given ratios into the counters,
  // as NAME_cpu_us and NAME_wall_us, RATIO_cpu and RATIO_wall.
  void report(
      benchmark::State& state,
      const std::vector<std::pair<std::string, std::pair<std::string, std::string>>>& ratios) const;

 private:
  std::vector<std::pair<std::string, std::vector<Timing>>> samples_;
};

double median(std::vector<double> values);

// A fresh directory under `base` (the system's temporary directory when
// empty), made the current directory while the object lives: correction files
// go to the current directory, as on the bench.
class ScratchDirectory {
 public:
  explicit ScratchDirectory(const std::filesystem::path& base = {});
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

 private:
  std::filesystem::path previous_;
  std::filesystem::path path_;
};

// Passes every call on to `inner` and adds up the time spent inside: on the
// wall clock and in processor time.
class TimedDeviceLibrary final : public DeviceLibrary {
 public:
  explicit TimedDeviceLibrary(DeviceLibrary& inner) : inner_(inner) {}

  double nanoseconds = 0;
  double cpuNanoseconds = 0;
  std::uint64_t calls = 0;

  Status QueryDeviceInfo(std::uint32_t device, std::uint32_t& productId, std::uint32_t reserved1,
                         std::uint32_t reserved2, std::uint32_t reserved3,
                         std::uint32_t reserved4) override {
    return timed([&] {
      return inner_.QueryDeviceInfo(device, productId, reserved1, reserved2, reserved3, reserved4);
    });
  }
  Status ADC_SetConfig(std::uint32_t device, std::uint8_t* config, std::uint32_t& size) override {
    return timed([&] { return inner_.ADC_SetConfig(device, config, size); });
  }
  Status ADC_SetCal(std::uint32_t device, const char* calFileName) override {
    return timed([&] { return inner_.ADC_SetCal(device, calFileName); });
  }
  Status DACSetBoardRange(std::uint32_t device, std::uint32_t rangeCode) override {
    return timed([&] { return inner_.DACSetBoardRange(device, rangeCode); });
  }
  Status DACSetChannelCal(std::uint32_t device, std::uint32_t channel,
                          const char* calFileName) override {
    return timed([&] { return inner_.DACSetChannelCal(device, channel, calFileName); });
  }
  Status KORVAX_FlashRead(std::uint32_t device, std::uint32_t byteAddress, std::uint32_t& byteCount,
                          std::uint16_t* buffer) override {
    return timed([&] { return inner_.KORVAX_FlashRead(device, byteAddress, byteCount, buffer); });
  }
  Status DACMultiDirect(std::uint32_t device, const DacEntry* entries,
                        std::uint32_t entryCount) override {
    return timed([&] { return inner_.DACMultiDirect(device, entries, entryCount); });
  }
  Status ADC_GetScanV(std::uint32_t device, std::span<double, kScanInputs> volts) override {
    return timed([&] { return inner_.ADC_GetScanV(device, volts); });
  }
  Status DIO_Configure(std::uint32_t device, std::uint32_t reserved, std::uint8_t& outputMask,
                       std::uint16_t& data) override {
    return timed([&] { return inner_.DIO_Configure(device, reserved, outputMask, data); });
  }
  Status DIO_WriteAll(std::uint32_t device, std::uint16_t& data) override {
    return timed([&] { return inner_.DIO_WriteAll(device, data); });
  }
  Status DIO_ReadAll(std::uint32_t device, std::uint16_t& data) override {
    return timed([&] { return inner_.DIO_ReadAll(device, data); });
  }

 private:
  template <typename Call>
  Status timed(Call call) {
    const double cpuStart = threadCpuNanoseconds();
    const auto start = Steady::now();
    const Status status = call();
    nanoseconds += nanosecondsSince(start);
    cpuNanoseconds += threadCpuNanoseconds() - cpuStart;
    ++calls;
    return status;
  }

  DeviceLibrary& inner_;
};

// The machine's counters, without the run's 1 ms settling pauses: a
// simulated board settles at once, and a pause is waiting, not work.
class UnpausedClock final : public Clock {
 public:
  std::uint32_t tickCount() override { return system_.tickCount(); }
  std::int64_t performanceCounter() override { return system_.performanceCounter(); }
  std::int64_t performanceFrequency() override { return system_.performanceFrequency(); }
  void sleepMs(std::uint32_t) override {}

 private:
  SystemClock system_;
};

// A window nobody looks at: the log and every window operation cost nothing,
// so what a run measures is the engine's own work. Every channel is ticked,
// the range is "±5V" and the ground offset ".000".
class UnwatchedRunWindow final : public RunWindow {
 public:
  void clearLog() override {}
  void appendLog(const std::string&) override {}
  void pumpMessages() override {}
  bool adDisplayOn() const override { return false; }
  void setAdDisplayOn(bool) override {}
  void setGoEnabled(bool) override {}
  void collapseBottomStrip() override {}
  void restoreBottomStrip() override {}
  RunInputs runInputs() const override { return RunInputs{}; }
  void clearTargetAdLabel() override {}
  void setTargetAdPanelVisible(bool) override {}
  void setDacButtonCaptions(const std::string&, const std::string&, const std::string&) override {}
  void beep() override {}
};

// The 16 channels' low and high readings, in counts, of a calibration run on
// the default simulated bench: the lines a real run turns into files.
struct ChannelReadings {
  std::array<double, 16> low{};
  std::array<double, 16> high{};
};
const ChannelReadings& simulatedReadings();

}  // namespace quorin::perf
