// A thousand presses of Go in one process on one simulated bench, each with
// its own random choices and faults (seeded, so a failure can be replayed):
// no crash, memory that does not grow, and every file a run writes exactly the
// table of its readings, uploaded exactly where the upload succeeded.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <stdexcept>

#include "engine/errors.h"
#include "engine/tests/sim_run.h"

#ifdef _WIN32
#include <windows.h>
// windows.h first
#include <psapi.h>
#else
#include <unistd.h>
#endif

#ifndef QUORIN_ENDURANCE_RUNS
#define QUORIN_ENDURANCE_RUNS 1000
#endif

namespace quorin {
namespace {

using sim::Operation;
using testing::calFileText;
using testing::readFile;
using testing::SimRun;

// Resident memory of this process in bytes.
std::size_t residentBytes() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
    throw std::runtime_error("GetProcessMemoryInfo failed");
  }
  return counters.WorkingSetSize;
#else
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  std::size_t resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
#endif
}

class Dice {
 public:
  explicit Dice(std::uint64_t seed) : random_(seed) {}
  std::uint64_t below(std::uint64_t n) {
    return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(random_);
  }
  bool chance(double p) { return std::bernoulli_distribution(p)(random_); }
  template <typename T, std::size_t N>
  const T& pick(const T (&items)[N]) {
    return items[below(N)];
  }

 private:
  std::mt19937_64 random_;
};

constexpr Operation kRunOperations[] = {
    Operation::QueryDeviceInfo,  Operation::ADC_SetConfig,    Operation::ADC_SetCal,
    Operation::DACSetBoardRange, Operation::DACSetChannelCal, Operation::KORVAX_FlashRead,
    Operation::DACMultiDirect,   Operation::ADC_GetScanV,
};

// Calls each board of the default bench has answered so far: its discovery
// call in every run, and the operations a run sends only to it.
std::uint64_t boardCalls(const sim::SimulatedBench& bench, std::uint32_t device) {
  const auto count = [&](Operation operation) { return bench.callCount(operation); };
  const std::uint64_t discoveries = count(Operation::QueryDeviceInfo) / kMaxDevices;
  if (device == 0) {
    return discoveries + count(Operation::ADC_SetConfig) + count(Operation::ADC_SetCal) +
           count(Operation::ADC_GetScanV);
  }
  return discoveries + count(Operation::DACSetBoardRange) + count(Operation::DACSetChannelCal) +
         count(Operation::KORVAX_FlashRead) + count(Operation::DACMultiDirect);
}

void injectRandomFault(sim::SimulatedBench& bench, Dice& dice) {
  constexpr double kReadings[] = {std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(),
                                  0.0,
                                  1e308,
                                  -3.0};
  switch (dice.below(4)) {
    case 0: {
      const Operation operation = dice.pick(kRunOperations);
      bench.injectFault(sim::StatusFault::onCall(operation,
                                                 bench.callCount(operation) + 1 + dice.below(8),
                                                 static_cast<Status>(1 + dice.below(9))));
      break;
    }
    case 1:
      bench.injectFault(sim::ChannelCalFault{static_cast<std::uint32_t>(dice.below(16)),
                                             static_cast<Status>(4 + dice.below(3)),
                                             static_cast<sim::CalLoad>(dice.below(3))});
      break;
    case 2: {
      const auto device = static_cast<std::uint32_t>(dice.below(2));
      bench.injectFault(sim::UnplugFault{device, boardCalls(bench, device) + dice.below(40)});
      break;
    }
    case 3:
      bench.injectFault(
          sim::ReadingFault{static_cast<std::uint32_t>(dice.below(16)), dice.pick(kReadings)});
      break;
  }
}

TEST(Endurance, RunAfterRunWithRandomFaultsLosesNothingAndHoldsItsMemory) {
  const int runs = QUORIN_ENDURANCE_RUNS;
  SimRun run(sim::defaultBenchDescription());  // with the bench's reading noise
  Dice dice(0x5EED'0F'C0FFEE);
  const std::set<std::string> calFiles = [] {
    std::set<std::string> names;
    for (int ch = 0; ch < 16; ++ch) names.insert(CalFileName(ch));
    return names;
  }();
  const std::string offsets[] = {".000", "0.01", "-0.005", ".000", "abc", "", "1e308", "0,01"};

  int faultsInjected = 0;
  int shortWrites = 0;
  int completed = 0;
  int errors = 0;
  int filesChecked = 0;
  std::size_t residentAt100 = 0;
  std::size_t residentAtEnd = 0;
  for (int i = 1; i <= runs; ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    run.bench.clearFaults();
    for (int faults = dice.chance(0.6) ? 1 + static_cast<int>(dice.below(2)) : 0; faults > 0;
         --faults) {
      injectRandomFault(run.bench, dice);
      ++faultsInjected;
    }
    run.window.calls.clear();  // a real window keeps no record of its calls
    run.window.range = dice.chance(0.95) ? static_cast<int>(dice.below(4)) : -1;
    run.window.offset = dice.chance(0.8) ? ".000" : dice.pick(offsets);
    for (bool& box : run.window.channels) box = dice.chance(0.3);
    RawWrite write;
    if (dice.chance(0.05)) {
      ++shortWrites;
      write = [files = 0, failAt = 1 + dice.below(3)](int fd, const char* data,
                                                      std::size_t size) mutable -> std::int64_t {
        return testing::systemWrite(fd, data,
                                    ++files == static_cast<int>(failAt) ? size / 2 : size);
      };
    }

    try {
      run.go(write);
    } catch (const Error&) {
      ++errors;
    }
    const RunRecord& record = run.record;
    ASSERT_TRUE(run.window.goEnabled);
    ASSERT_EQ(record.completed, !run.window.log.empty() && run.window.log.back() == "Done.");
    completed += record.completed ? 1 : 0;
    ASSERT_EQ(run.strayNames(calFiles), std::vector<std::string>{});

    for (std::uint32_t ch = 0; ch < 16; ++ch) {
      if (!record.files[ch]) continue;
      std::array<std::uint16_t, kCalEntries> table{};
      for (std::uint32_t code = 0; code < kCalEntries; ++code) {
        table[code] = CalEntry(code, record.LowCounts[ch], record.HighCounts[ch]);
      }
      ASSERT_TRUE(readFile(*record.files[ch]) == calFileText([&](unsigned c) { return table[c]; }))
          << *record.files[ch];
      if (record.uploadStatuses[ch] == Status{0}) {
        ASSERT_TRUE(std::equal(table.begin(), table.end(), run.table(ch).begin()))
            << "channel " << ch << " holds another table than its file";
      }
      ++filesChecked;
    }
    if (i == 100) residentAt100 = residentBytes();
  }
  residentAtEnd = residentBytes();

  std::printf(
      "%d runs with %d device faults and %d short writes: %d completed, %d ended by an "
      "error, %d files checked\n",
      runs, faultsInjected, shortWrites, completed, errors, filesChecked);
  std::printf("resident memory: %zu KiB at run 100, %zu KiB at run %d\n", residentAt100 / 1024,
              residentAtEnd / 1024, runs);
  // Every kind of end happened, so the faults really reached the runs.
  EXPECT_GT(completed, runs / 4);
  EXPECT_GT(errors, runs / 20);
  EXPECT_GT(filesChecked, runs);
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer holds freed memory back on purpose, so resident memory
  // grows here by design; its leak checker watches this process instead.
#else
  EXPECT_LE(residentAtEnd, residentAt100 + 2 * 1024 * 1024);
#endif
}

}  // namespace
}  // namespace quorin
