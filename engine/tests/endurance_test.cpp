// A thousand presses of Go in one process on one simulated bench, each with
// its own random choices and faults (seeded, so a failure can be replayed):
// no crash, memory that does not grow, and every file a run writes exactly the
// table of its readings, uploaded exactly where the upload succeeded. And runs
// killed at random moments: whatever they leave, the next run in the folder
// starts, and leaves no temporary file and no partial table.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

#include "engine/errors.h"
#include "engine/tests/same_text.h"
#include "engine/tests/sim_run.h"
#include "engine/working_folder.h"

#ifdef _WIN32
#include <windows.h>
// windows.h first
#include <psapi.h>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#ifndef QUORIN_ENDURANCE_RUNS
#define QUORIN_ENDURANCE_RUNS 1000
#endif
#ifndef QUORIN_ENDURANCE_KILLS
#define QUORIN_ENDURANCE_KILLS 200
#endif

namespace quorin {
namespace {

using sim::Operation;
using testing::calFileText;
using testing::readFile;
using testing::SameText;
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
    run.window.calls.clear();  // a real window keeps no result of its calls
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
    const RunResult& result = run.result;
    ASSERT_TRUE(run.window.goEnabled);
    ASSERT_EQ(result.completed(), !run.window.log.empty() && run.window.log.back() == "Done.");
    // A table is only ever made from readings that every call before them
    // delivered; the flash word is a check of its own.
    const bool anyFile = std::any_of(result.files.begin(), result.files.end(),
                                     [](const auto& file) { return file.has_value(); });
    if (anyFile) {
      for (const auto& line : run.window.log) {
        if (line == "Saving cal files...") break;
        ASSERT_TRUE(line.find(": Error ") == std::string::npos ||
                    line.rfind("KORVAX_FlashRead", 0) == 0)
            << line;
      }
    }
    if (result.completed()) {
      for (std::size_t ch = 0; ch < 16; ++ch) {
        ASSERT_TRUE(!result.uploadStatuses[ch] || *result.uploadStatuses[ch] == kStatusOk);
      }
    }
    completed += result.completed() ? 1 : 0;
    ASSERT_EQ(run.strayNames(calFiles), std::vector<std::string>{});

    for (std::uint32_t ch = 0; ch < 16; ++ch) {
      if (!result.files[ch]) continue;
      std::array<std::uint16_t, kCalEntries> table{};
      for (std::uint32_t code = 0; code < kCalEntries; ++code) {
        table[code] = CalEntry(code, result.LowCounts[ch], result.HighCounts[ch]);
      }
      ASSERT_TRUE(
          SameText(readFile(*result.files[ch]), calFileText([&](unsigned c) { return table[c]; })))
          << *result.files[ch];
      if (result.uploadStatuses[ch] == Status{0}) {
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

#ifndef _WIN32
// Runs are killed as the system kills a process; these need fork() and SIGKILL.

// How a run in a process of its own ended.
enum RunEnd { kCompleted = 0, kEndedByError = 1, kFolderInUse = 4 };

// One press of Go as the window makes it, in a child process of its own in the
// current directory: the folder held, what killed runs left removed, then the
// whole run on the simulated bench. The process ends with a RunEnd, and writes
// one byte to `saving` as it starts writing each correction file, its
// temporary file made. With a `resume` pipe it then waits there for one byte
// before it writes, so that a kill can be placed inside a write for certain.
pid_t startRun(int saving, int resume) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  int end = kEndedByError;
  try {
    const WorkingFolderLock folder;
    removeStaleTemporaryFiles(folder);
    sim::SimulatedBench bench(testing::quietBench());
    testing::RecordingWindow window;
    testing::ManualClock clock;
    clock.stepPerCounterRead = 10'000;
    ProgramState state;
    state.TicksPerMs = 10'000;
    const RawWrite write = [saving, resume](int fd, const char* data,
                                            std::size_t size) -> std::int64_t {
      if (::write(saving, "s", 1) != 1) return -1;
      char go = 0;
      if (resume >= 0 && ::read(resume, &go, 1) != 1) return -1;
      return ::write(fd, data, size);
    };
    end = GoButtonClick(state, RunServices{bench, window, clock, write}).completed()
              ? kCompleted
              : kEndedByError;
  } catch (const FolderInUseError&) {
    end = kFolderInUse;
  } catch (...) {
    end = kEndedByError;
  }
  ::_exit(end);
}

// A run in a child process, with the moments the parent saw of it. A paced
// run stops at each file's write until the parent lets it go on.
class ChildRun {
 public:
  explicit ChildRun(bool paced = false) {
    int saving[2];
    int resume[2] = {-1, -1};
    if (::pipe(saving) != 0 || (paced && ::pipe(resume) != 0)) return;
    pid_ = startRun(saving[1], resume[0]);
    ::close(saving[1]);
    saving_ = saving[0];
    if (paced) {
      ::close(resume[0]);
      resume_ = resume[1];
    }
  }
  ~ChildRun() {
    if (saving_ >= 0) ::close(saving_);
    if (resume_ >= 0) ::close(resume_);
  }
  ChildRun(const ChildRun&) = delete;
  ChildRun& operator=(const ChildRun&) = delete;

  pid_t pid() const { return pid_; }
  // Waits until the run starts writing its `n`th correction file; false when
  // it ended before that. A paced run is let go on at the files before it and
  // holds at the `n`th, its temporary file made and empty.
  bool waitForFile(int n) {
    for (char byte = 0; n > 0; --n) {
      if (::read(saving_, &byte, 1) != 1) return false;
      if (n > 1) goOn();
    }
    return true;
  }
  // Lets a paced run write the file it holds at.
  void goOn() {
    if (resume_ >= 0 && ::write(resume_, "g", 1) != 1) ADD_FAILURE() << "the run is gone";
  }

 private:
  pid_t pid_ = -1;
  int saving_ = -1;
  int resume_ = -1;
};

int exitStatusOf(pid_t child) {
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// The temporary files in the current directory, by the process that made them.
std::multimap<long, std::string> temporaries(const testing::ScratchDir& dir) {
  std::multimap<long, std::string> found;
  for (const auto& name : dir.names()) {
    if (const auto owner = CalTemporaryOwner(name)) found.emplace(*owner, name);
  }
  return found;
}

TEST(Endurance, RunsKilledAtRandomMomentsLeaveNoTemporaryFileAfterTheNextRun) {
  const int kills = QUORIN_ENDURANCE_KILLS;
  testing::ScratchDir dir;
  Dice dice(0x4B11'1ED);
  using Clock = std::chrono::steady_clock;
  using std::chrono::microseconds;

  // How long a whole run takes here, and each file it writes, so that the
  // kills fall all over both.
  const auto started = Clock::now();
  microseconds runTime{};
  microseconds fileTime{};
  {
    ChildRun first;
    ASSERT_TRUE(first.waitForFile(1));
    const auto firstFile = Clock::now();
    ASSERT_TRUE(first.waitForFile(15));
    fileTime = std::chrono::duration_cast<microseconds>(Clock::now() - firstFile) / 15;
    ASSERT_EQ(exitStatusOf(first.pid()), kCompleted);
    runTime = std::chrono::duration_cast<microseconds>(Clock::now() - started);
  }
  const auto randomWithin = [&](microseconds span) {
    return microseconds(dice.below(static_cast<std::uint64_t>(span.count()) + 1));
  };

  int killed = 0;
  int killedWhileSaving = 0;
  int finishedFirst = 0;
  std::set<long> killedRuns;
  for (int i = 1; i <= kills; ++i) {
    SCOPED_TRACE("kill " + std::to_string(i));
    // Every other kill falls anywhere in the run; the others while it saves
    // one of its files: half of them at its write, with the temporary file
    // made, half at a random moment from there to the next file.
    ChildRun run(i % 2 == 1);
    if (i % 2 == 0) {
      std::this_thread::sleep_for(randomWithin(runTime));
    } else if (run.waitForFile(1 + static_cast<int>(dice.below(16))) && i % 4 == 3) {
      run.goOn();
      std::this_thread::sleep_for(randomWithin(fileTime));
    }
    ::kill(run.pid(), SIGKILL);
    const int end = exitStatusOf(run.pid());
    // A killed run never keeps the folder from the next one.
    ASSERT_NE(end, kFolderInUse);
    if (end == -SIGKILL) {
      ++killed;
      killedRuns.insert(run.pid());
    } else {
      ASSERT_EQ(end, kCompleted);
      ++finishedFirst;
    }
    // What is there was left by killed runs, this one's perhaps among them.
    bool leftOne = false;
    for (const auto& [owner, name] : temporaries(dir)) {
      ASSERT_TRUE(killedRuns.contains(owner)) << name;
      leftOne = leftOne || owner == run.pid();
    }
    killedWhileSaving += leftOne ? 1 : 0;
  }

  {
    ChildRun last;
    ASSERT_EQ(exitStatusOf(last.pid()), kCompleted);
  }
  EXPECT_EQ(temporaries(dir), (std::multimap<long, std::string>{}));
  // The folder holds the sixteen correction files, each a whole table.
  std::set<std::string> calFiles;
  for (int ch = 0; ch < 16; ++ch) calFiles.insert(CalFileName(ch));
  EXPECT_EQ(dir.names(), calFiles);
  for (const auto& name : calFiles) EXPECT_TRUE(testing::tableInFile(name)) << name;

  std::printf(
      "%d runs killed at random (a whole run takes %lld us, each file %lld us): %d killed, %d of "
      "them while writing a file (leaving its temporary), %d finished first\n",
      kills, static_cast<long long>(runTime.count()), static_cast<long long>(fileTime.count()),
      killed, killedWhileSaving, finishedFirst);
  // The kills really fell inside runs, and into their writes too.
  EXPECT_GT(killed, kills / 2);
  EXPECT_GT(killedWhileSaving, kills / 10);
  EXPECT_GT(finishedFirst + killed - killedWhileSaving, kills / 10);
}

#endif  // _WIN32

}  // namespace
}  // namespace quorin
