// Correction files for 16 channels, three ways, taken in turn in every round:
// - ours: SaveCalFile as the run calls it;
// - the limit: the same 16 tables, already finished, written with the same
//   file operations (create a temporary, one write, close, rename), with
//   nothing computed;
// - a plain baseline: every entry from CalEntry and every line formatted with
//   fprintf into a stream.
// They run twice: in the system's temporary directory (on this machine a
// disk whose file system starts writing a file out when it replaces another
// by renaming) and in memory (/dev/shm), where only the copying and the file
// operations remain. The fill of the digits alone, on each path and entry by
// entry, shows where the difference comes from.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "engine/cal_file.h"
#include "engine/cal_table.h"
#include "perf/perf_support.h"

namespace quorin::perf {
namespace {

constexpr int kChannels = 16;
constexpr int kRounds = 15;

// False, and the benchmark skipped, when `base` names no directory here.
bool directoryExists(benchmark::State& state, const char* base) {
  if (*base == '\0' || std::filesystem::is_directory(base)) return true;
  state.SkipWithError((std::string(base) + " is not a directory on this machine").c_str());
  return false;
}

class CorrectionFileWays {
 public:
  CorrectionFileWays() : readings_(simulatedReadings()), finished_(kChannels) {
    for (std::size_t k = 0; k < finished_.size(); ++k) {
      FillCalDigits(finished_[k].bytes(), readings_.low[k], readings_.high[k]);
    }
  }

  void saveCalFiles() {
    for (int channel = 0; channel < kChannels; ++channel) {
      const auto k = static_cast<std::size_t>(channel);
      SaveCalFile(channel, readings_.low[k], readings_.high[k], text_);
    }
  }

  bool writeFinishedFiles() const {
    for (int channel = 0; channel < kChannels; ++channel) {
      const std::string name = CalFileName(channel);
      const std::string temporary = "." + name + ".tmp";
      const int fd =
          ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
      const auto bytes = finished_[static_cast<std::size_t>(channel)].bytes();
      if (fd < 0) return false;
      const bool written =
          ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
      if (::close(fd) != 0 || !written || std::rename(temporary.c_str(), name.c_str()) != 0) {
        return false;
      }
    }
    return true;
  }

  bool fprintfFiles() const {
    for (int channel = 0; channel < kChannels; ++channel) {
      const auto k = static_cast<std::size_t>(channel);
      const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(
          std::fopen(CalFileName(channel).c_str(), "wb"), &std::fclose);
      if (file == nullptr) return false;
      for (std::uint32_t i = 0; i < kCalEntries; ++i) {
        std::fprintf(file.get(), "$%04X\r\n",
                     static_cast<unsigned>(CalEntry(i, readings_.low[k], readings_.high[k])));
      }
      if (std::fflush(file.get()) != 0) return false;
    }
    return true;
  }

 private:
  const ChannelReadings& readings_;
  std::vector<CalText> finished_;
  CalText text_;
};

void BM_CorrectionFiles16(benchmark::State& state, const char* base) {
  if (!directoryExists(state, base)) return;
  ScratchDirectory directory(base);
  CorrectionFileWays ways;
  Rounds rounds;
  bool failed = false;
  const auto ours = [&] { rounds.add("ours", timed([&] { ways.saveCalFiles(); })); };
  const auto limit = [&] {
    rounds.add("limit", timed([&] { failed |= !ways.writeFinishedFiles(); }));
  };
  const auto baseline = [&] {
    rounds.add("baseline", timed([&] { failed |= !ways.fprintfFiles(); }));
  };
  int round = 0;
  for (auto _ : state) {
    // Each way goes first, second and third in turn.
    switch (round++ % 3) {
      case 0:
        ours();
        limit();
        baseline();
        break;
      case 1:
        limit();
        baseline();
        ours();
        break;
      default:
        baseline();
        ours();
        limit();
        break;
    }
    const auto& last = [&](const char* name) { return rounds.of(name).back().wallNanoseconds; };
    state.SetIterationTime((last("ours") + last("limit") + last("baseline")) / 1e9);
  }
  if (failed) {
    state.SkipWithError("a file could not be written");
    return;
  }
  rounds.report(state,
                {{"ours_to_limit", {"ours", "limit"}}, {"baseline_to_ours", {"baseline", "ours"}}});
}

void BM_FillCalDigits16(benchmark::State& state, CalFillPath path) {
  const ChannelReadings& readings = simulatedReadings();
  if (!CalFillPathAvailable(path)) {
    state.SkipWithError("this processor cannot take that path");
    return;
  }
  CalText text;
  for (auto _ : state) {
    for (std::size_t k = 0; k < kChannels; ++k) {
      FillCalDigitsWith(path, text.bytes(), readings.low[k], readings.high[k]);
    }
    benchmark::ClobberMemory();
  }
}

// The straightforward fill: CalEntry for every entry, its digits from the
// digit table one by one.
void BM_FillPerEntry16(benchmark::State& state) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  const ChannelReadings& readings = simulatedReadings();
  CalText text;
  for (auto _ : state) {
    for (std::size_t k = 0; k < kChannels; ++k) {
      char* line = text.bytes().data();
      for (std::uint32_t i = 0; i < kCalEntries; ++i, line += kCalLineSize) {
        const std::uint16_t entry = CalEntry(i, readings.low[k], readings.high[k]);
        line[1] = kHexDigits[entry >> 12];
        line[2] = kHexDigits[(entry >> 8) & 0xF];
        line[3] = kHexDigits[(entry >> 4) & 0xF];
        line[4] = kHexDigits[entry & 0xF];
      }
    }
    benchmark::ClobberMemory();
  }
}

constexpr const char* kTemporaryDirectory = "";
constexpr const char* kMemory = "/dev/shm";
BENCHMARK_CAPTURE(BM_CorrectionFiles16, tmpdir, kTemporaryDirectory)
    ->Iterations(kRounds)
    ->Repetitions(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CorrectionFiles16, memory, kMemory)
    ->Iterations(kRounds)
    ->Repetitions(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FillCalDigits16, Avx2, CalFillPath::Avx2)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FillCalDigits16, Sse2, CalFillPath::Sse2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FillPerEntry16)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorin::perf
