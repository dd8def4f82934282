// The extended-precision steps give the same results whatever precision and
// rounding the x87 unit was left at, as a device library loaded into the
// process may leave it: the same entries, readings, texts and whole runs'
// correction files as with the unit's default setting.
#include "engine/x87_precision.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/cal_table.h"
#include "engine/calibration_run.h"
#include "engine/number_formats.h"
#include "engine/tests/sim_run.h"

#if defined(__i386__) || defined(__x86_64__)
#if defined(__GLIBC__)
#include <fpu_control.h>
#endif

namespace quorin {
namespace {

// The unit's control word as a test leaves it.
struct Setting {
  const char* name;
  std::uint16_t precisionAndRounding;  // bits 8-11 of the control word
};

const Setting kPrecisions[] = {
    {"53 bits, to nearest", 0x0200},
    {"24 bits, to nearest", 0x0000},
};
const Setting kSettings[] = {
    kPrecisions[0],
    kPrecisions[1],
    {"64 bits, toward zero", 0x0F00},
    {"53 bits, upward", 0x0A00},
};

void PrintTo(const Setting& setting, std::ostream* out) {
  *out << setting.name;
}

std::uint16_t currentControlWord() {
#if defined(__GLIBC__)
  fpu_control_t word = 0;
  _FPU_GETCW(word);
  return static_cast<std::uint16_t>(word);
#else
  return x87ControlWord();
#endif
}

// Leaves the unit at `setting` for the object's lifetime, as a foreign
// library would: through the C library's own macros where it has them.
class ForeignSetting {
 public:
  explicit ForeignSetting(const Setting& setting) : saved_(currentControlWord()) {
    const auto word = static_cast<std::uint16_t>((saved_ & ~0x0F00) | setting.precisionAndRounding);
#if defined(__GLIBC__)
    fpu_control_t value = word;
    _FPU_SETCW(value);
#else
    setX87ControlWord(word);
#endif
  }
  ~ForeignSetting() {
#if defined(__GLIBC__)
    fpu_control_t value = saved_;
    _FPU_SETCW(value);
#else
    setX87ControlWord(saved_);
#endif
  }
  ForeignSetting(const ForeignSetting&) = delete;
  ForeignSetting& operator=(const ForeignSetting&) = delete;

 private:
  std::uint16_t saved_;
};

// Extended-precision quotients, which any of the settings above changes; the
// guard is worth something only if the setting really reached the unit.
std::vector<long double> probeQuotients() {
  std::vector<long double> quotients;
  for (const long double divisor : {3.0L, 7.0L, 10.0L, 11.0L, 13.0L}) {
    volatile long double numerator = 1.0L;
    volatile long double denominator = divisor;
    quotients.push_back(numerator / denominator);
  }
  return quotients;
}

struct Line {
  double low;
  double high;
};

// Everything the guarded steps give, so that a run at one setting can be
// compared with the default one whole.
struct Results {
  std::vector<std::uint16_t> entries;
  std::vector<std::string> tables;
  std::vector<double> counts;
  std::vector<std::string> texts;
  bool operator==(const Results&) const = default;
};

std::vector<Line> lines() {
  std::vector<Line> result = {{4096, 61440}, {4096.5, 61440.5}, {0, 114688}, {61440, 4096}};
  std::mt19937_64 random(0x87'0053);
  std::uniform_real_distribution<double> offset(-3000, 3000);
  for (int k = 0; k < 8; ++k) result.push_back({4096 + offset(random), 61440 + offset(random)});
  return result;
}

std::vector<double> readingsInVolts() {
  std::vector<double> volts = {0.0, 0.0025, -4.99992370605, 4.99984741211, 1e-300, -1e300};
  std::mt19937_64 random(0x87'0054);
  std::uniform_real_distribution<double> reading(-10.5, 10.5);
  for (int k = 0; k < 2000; ++k) volts.push_back(reading(random));
  return volts;
}

Results guardedResults(std::uint16_t expectedWord) {
  Results results;
  const auto unitUntouched = [&](const char* step) {
    EXPECT_EQ(currentControlWord(), expectedWord) << step << " did not put the setting back";
  };
  for (const Line& line : lines()) {
    for (std::uint32_t i = 0; i < kCalEntries; i += 97) {
      results.entries.push_back(CalEntry(i, line.low, line.high));
    }
    unitUntouched("CalEntry");
    CalText text;
    FillCalDigits(text.bytes(), line.low, line.high);
    unitUntouched("FillCalDigits");
    results.tables.emplace_back(text.bytes().data(), kCalTextSize);
  }
  const RangeSettings bipolar{10, 0.5, 0.0};
  const RangeSettings unipolar{5, 0.0, 0.0};
  for (const double volts : readingsInVolts()) {
    results.counts.push_back(ReadingToCounts(volts, bipolar, 12.3456789));
    results.counts.push_back(ReadingToCounts(volts, unipolar, 0.0));
    results.texts.push_back(FloatToStr3(volts));
    results.texts.push_back(FloatToStr3(volts * 65536.0 / 10.0));
    results.texts.push_back(FloatToHexStr(volts * 65536.0 / 10.0));
  }
  unitUntouched("ReadingToCounts, FloatToStr3 and FloatToHexStr");
  return results;
}

class ForeignX87Setting : public ::testing::TestWithParam<Setting> {};

TEST_P(ForeignX87Setting, LeavesEntriesTablesReadingsAndTextsAsTheyAre) {
  const std::vector<long double> defaultQuotients = probeQuotients();
  const Results expected = guardedResults(currentControlWord());

  const ForeignSetting setting(GetParam());
  ASSERT_NE(probeQuotients(), defaultQuotients) << "the setting did not reach the x87 unit";
  const std::uint16_t foreignWord = currentControlWord();
  const Results actual = guardedResults(foreignWord);
  EXPECT_EQ(actual.entries, expected.entries);
  EXPECT_EQ(actual.counts, expected.counts);
  EXPECT_EQ(actual.texts, expected.texts);
  for (std::size_t k = 0; k < expected.tables.size(); ++k) {
    EXPECT_TRUE(actual.tables[k] == expected.tables[k]) << "table of line " << k << " differs";
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, ForeignX87Setting, ::testing::ValuesIn(kSettings));

// A whole run on the simulated bench, with a ground offset on a bipolar
// range: the correction files and the log come out byte for byte as with the
// default setting. At a lowered precision only: the simulated bench rounds
// its readings with the C library's functions, which on Windows work on the
// x87 unit and follow its rounding direction, as a real board's readings
// would not; the direction is covered step by step above.
struct RunOutput {
  std::map<std::string, std::string> files;
  std::vector<std::string> log;
};

RunOutput runOnTheSimulatedBench() {
  testing::SimRun run(sim::defaultBenchDescription());
  run.window.range = 1;
  run.window.offset = "0.0123";
  run.go();
  EXPECT_TRUE(run.result.completed());
  RunOutput output;
  for (const std::string& name : run.dir.names()) output.files[name] = testing::readFile(name);
  output.log = run.window.log;
  return output;
}

class ForeignX87Precision : public ::testing::TestWithParam<Setting> {};

TEST_P(ForeignX87Precision, LeavesTheCorrectionFilesAndTheLogOfAWholeRunAsTheyAre) {
  const RunOutput expected = runOnTheSimulatedBench();
  ASSERT_FALSE(expected.files.empty());
  const ForeignSetting setting(GetParam());
  const RunOutput actual = runOnTheSimulatedBench();
  ASSERT_EQ(actual.files.size(), expected.files.size());
  for (const auto& [name, bytes] : expected.files) {
    EXPECT_TRUE(actual.files.at(name) == bytes) << name << " differs";
  }
  EXPECT_EQ(actual.log, expected.log);
}

INSTANTIATE_TEST_SUITE_P(Precisions, ForeignX87Precision, ::testing::ValuesIn(kPrecisions));

}  // namespace
}  // namespace quorin

#endif
