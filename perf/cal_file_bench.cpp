// Correction files for 16 channels, three ways: SaveCalFile as the run calls
// it; the limit, which writes the same 16 finished tables with the same file
// operations (create a temporary, one write, close, rename) and computes
// nothing; and a plain baseline that formats every line with fprintf into a
// stream. The fill of the digits alone, quick and entry by entry, shows where
// the difference comes from.
//
// The file benchmarks run twice: in the system's temporary directory, on
// this machine a disk whose file system starts writing a file out when it
// replaces another by renaming, and in memory (/dev/shm), where only the
// copying and the file operations themselves remain.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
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

// False, and the benchmark skipped, when `base` names no directory here.
bool directoryExists(benchmark::State& state, const char* base) {
  if (*base == '\0' || std::filesystem::is_directory(base)) return true;
  state.SkipWithError((std::string(base) + " is not a directory on this machine").c_str());
  return false;
}

void countFiles(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * kChannels);
  state.SetBytesProcessed(state.iterations() * kChannels * static_cast<std::int64_t>(kCalTextSize));
}

void BM_SaveCalFile16(benchmark::State& state, const char* base) {
  const ChannelReadings& readings = simulatedReadings();
  if (!directoryExists(state, base)) return;
  ScratchDirectory directory(base);
  CalText text;
  for (auto _ : state) {
    for (int channel = 0; channel < kChannels; ++channel) {
      const auto k = static_cast<std::size_t>(channel);
      SaveCalFile(channel, readings.low[k], readings.high[k], text);
    }
  }
  countFiles(state);
}

void BM_WriteFinishedFiles16(benchmark::State& state, const char* base) {
  const ChannelReadings& readings = simulatedReadings();
  std::vector<CalText> tables(kChannels);
  for (std::size_t k = 0; k < tables.size(); ++k) {
    FillCalDigits(tables[k].bytes(), readings.low[k], readings.high[k]);
  }
  if (!directoryExists(state, base)) return;
  ScratchDirectory directory(base);
  for (auto _ : state) {
    for (int channel = 0; channel < kChannels; ++channel) {
      const std::string name = CalFileName(channel);
      const std::string temporary = "." + name + ".tmp";
      const int fd =
          ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
      const auto& bytes = tables[static_cast<std::size_t>(channel)].bytes();
      if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
          ::close(fd) != 0 || std::rename(temporary.c_str(), name.c_str()) != 0) {
        state.SkipWithError("cannot write the file");
        return;
      }
    }
  }
  countFiles(state);
}

void BM_FprintfFiles16(benchmark::State& state, const char* base) {
  const ChannelReadings& readings = simulatedReadings();
  if (!directoryExists(state, base)) return;
  ScratchDirectory directory(base);
  for (auto _ : state) {
    for (int channel = 0; channel < kChannels; ++channel) {
      const auto k = static_cast<std::size_t>(channel);
      std::FILE* file = std::fopen(CalFileName(channel).c_str(), "wb");
      if (file == nullptr) {
        state.SkipWithError("cannot create the file");
        return;
      }
      for (std::uint32_t i = 0; i < kCalEntries; ++i) {
        std::fprintf(file, "$%04X\r\n",
                     static_cast<unsigned>(CalEntry(i, readings.low[k], readings.high[k])));
      }
      std::fclose(file);
    }
  }
  countFiles(state);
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
  countFiles(state);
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
  countFiles(state);
}

constexpr const char* kTemporaryDirectory = "";
constexpr const char* kMemory = "/dev/shm";
BENCHMARK_CAPTURE(BM_SaveCalFile16, tmpdir, kTemporaryDirectory)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_WriteFinishedFiles16, tmpdir, kTemporaryDirectory)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FprintfFiles16, tmpdir, kTemporaryDirectory)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SaveCalFile16, memory, kMemory)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_WriteFinishedFiles16, memory, kMemory)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FprintfFiles16, memory, kMemory)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FillCalDigits16, Avx2, CalFillPath::Avx2)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FillCalDigits16, Sse2, CalFillPath::Sse2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FillPerEntry16)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorin::perf
