// How far PacedWait overshoots its target on the machine's own counter, for
// waits of 1, 10 and 100 ms, with a pump that does what an idle window's
// does: it asks whether the window system has anything (a poll of a pipe
// that stays empty), dispatches its queue (empty), and spends a few
// microseconds more, as handling a timer or a repaint would.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include "engine/calibration_run.h"
#include "perf/perf_support.h"

namespace quorin::perf {
namespace {

constexpr int kWaits = 100;
constexpr std::chrono::nanoseconds kPumpWork{2000};

class IdleEventLoopWindow final : public LogWindow {
 public:
  IdleEventLoopWindow() {
    if (::pipe(pipe_.data()) != 0) pipe_ = {-1, -1};
  }
  ~IdleEventLoopWindow() override {
    for (const int fd : pipe_) {
      if (fd >= 0) ::close(fd);
    }
  }
  IdleEventLoopWindow(const IdleEventLoopWindow&) = delete;
  IdleEventLoopWindow& operator=(const IdleEventLoopWindow&) = delete;

  void clearLog() override {}
  void appendLog(const std::string&) override {}
  void pumpMessages() override {
    const auto start = Steady::now();
    pollfd waiting{pipe_[0], POLLIN, 0};
    ::poll(&waiting, 1, 0);
    std::deque<std::function<void()>> events;
    {
      const std::lock_guard lock(mutex_);
      events.swap(queue_);
    }
    for (auto& event : events) event();
    while (Steady::now() - start < kPumpWork) {
    }
    pumpNanoseconds += nanosecondsSince(start);
    ++pumps;
  }

  double pumpNanoseconds = 0;
  std::uint64_t pumps = 0;

 private:
  std::array<int, 2> pipe_{};
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
};

// The machine's clock, remembering the first and the last counter reading of a wait.
class WatchedClock final : public Clock {
 public:
  std::uint32_t tickCount() override { return system_.tickCount(); }
  std::int64_t performanceCounter() override {
    last = system_.performanceCounter();
    if (!started) {
      first = last;
      started = true;
    }
    return last;
  }
  std::int64_t performanceFrequency() override { return system_.performanceFrequency(); }
  void sleepMs(std::uint32_t ms) override { system_.sleepMs(ms); }

  bool started = false;
  std::int64_t first = 0;
  std::int64_t last = 0;

 private:
  SystemClock system_;
};

long involuntaryContextSwitches() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nivcsw;
}

void BM_PacedWait(benchmark::State& state) {
  const auto ms = static_cast<std::int32_t>(state.range(0));
  WatchedClock clock;
  const std::int64_t ticksPerMs = clock.performanceFrequency() / 1000;
  const double nanosecondsPerTick = 1e9 / static_cast<double>(clock.performanceFrequency());
  IdleEventLoopWindow window;
  std::vector<double> overshoots;
  // Waits during which the system gave the core to something else: on a
  // busy machine these carry the long overshoots, which are then the
  // scheduler's and not the wait's.
  std::vector<double> unpreempted;
  int preempted = 0;
  for (auto _ : state) {
    overshoots.clear();
    unpreempted.clear();
    preempted = 0;
    for (int wait = 0; wait < kWaits; ++wait) {
      const long switchesBefore = involuntaryContextSwitches();
      clock.started = false;
      PacedWait(ms, ticksPerMs, clock, window);
      const std::int64_t target = clock.first + ticksPerMs * ms;
      const double overshoot = static_cast<double>(clock.last - target) * nanosecondsPerTick;
      overshoots.push_back(overshoot);
      if (involuntaryContextSwitches() == switchesBefore) {
        unpreempted.push_back(overshoot);
      } else {
        ++preempted;
      }
    }
  }
  state.counters["waits"] = kWaits;
  state.counters["median_overshoot_us"] = median(overshoots) / 1000;
  state.counters["worst_overshoot_us"] =
      *std::max_element(overshoots.begin(), overshoots.end()) / 1000;
  state.counters["preempted_waits"] = preempted;
  state.counters["worst_unpreempted_overshoot_us"] =
      unpreempted.empty() ? -1 : *std::max_element(unpreempted.begin(), unpreempted.end()) / 1000;
  state.counters["pump_us"] = window.pumpNanoseconds / static_cast<double>(window.pumps) / 1000;
}

// One iteration is the 100 waits; the 100 ms case takes 10 s.
BENCHMARK(BM_PacedWait)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Iterations(1)
    ->Repetitions(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace quorin::perf
