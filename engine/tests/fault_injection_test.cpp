// Faults over a whole calibration run on the simulated bench: every device
// operation failing on its first call and on a later one, a board pulled out
// at each stage of the run, readings that are not numbers, and an unconnected
// channel. Each row states the log lines the fault must produce, how the run
// ends, which correction files exist afterwards and which tables the target's
// channels hold; every row also ends with Go enabled and no stray file.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>

#include "engine/errors.h"
#include "engine/number_formats.h"
#include "engine/tests/sim_run.h"

namespace quorin {
namespace {

using sim::Operation;
using sim::ReadingFault;
using sim::StatusFault;
using sim::UnplugFault;
using testing::expectedCalText;
using testing::readFile;
using testing::SimRun;
using Lines = std::vector<std::string>;

// Channels 0 to 3 of the default bench's 16 are calibrated.
constexpr std::uint32_t kChannels = 4;
// Device indices of the default bench.
constexpr std::uint32_t kReference = 0;
constexpr std::uint32_t kTarget = testing::kSimTarget;

enum class End {
  Completed,      // "Done."
  Aborted,        // "Aborted."
  EqualReadings,  // the equal-readings stop: DivideByZeroError
};

struct FaultRow {
  const char* name;
  std::function<void(sim::BenchDescription&)> describe;
  std::function<void(sim::SimulatedBench&)> inject;
  int cleanRunsBefore;  // runs without trouble before the one that meets the fault
  Lines lines;          // required in this order
  End end;
  int stopChannel;      // EqualReadings: the channel named
  const char* message;  // EqualReadings: exact text; empty when it depends on the bench's errors
  // Per channel 0 to 3 after the run. Files: '-' none, 'w' written by this
  // run, 'e' the earlier run's file untouched. Tables: 'i' identity, 'u' this
  // run's file, 'p' what the channel held before this run.
  const char* files;
  const char* tables;
  const char* offset = ".000";
};

// Rows print as their names in test reports.
void PrintTo(const FaultRow& row, std::ostream* out) {
  *out << row.name;
}

std::string zerosLine() {
  std::string line;
  for (int k = 0; k < 16; ++k) {
    if (k > 0) line += '\t';
    line += "8000.0000";
  }
  return line;
}

auto fails(Operation operation, std::uint64_t call) {
  return [=](sim::SimulatedBench& bench) {
    bench.injectFault(StatusFault::onCall(operation, call, 5));
  };
}
auto alwaysFails(Operation operation) {
  return [=](sim::SimulatedBench& bench) { bench.injectFault(StatusFault::always(operation, 5)); };
}
auto unplugged(std::uint32_t device, std::uint64_t afterCalls) {
  return [=](sim::SimulatedBench& bench) { bench.injectFault(UnplugFault{device, afterCalls}); };
}
auto reads(std::uint32_t input, double volts) {
  return [=](sim::SimulatedBench& bench) { bench.injectFault(ReadingFault{input, volts}); };
}
auto unconnected(std::size_t channel, double groundDifferenceVolts) {
  return [=](sim::BenchDescription& description) {
    description.boards[1].channels[channel].connected = false;
    description.groundDifferenceVolts = groundDifferenceVolts;
  };
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Calls in one run of channels 0 to 3. Reference (index 0): QueryDeviceInfo,
// ADC_SetConfig, ADC_SetCal, low scan, high scan. Target (index 1):
// QueryDeviceInfo, DACSetBoardRange, four identity loads, KORVAX_FlashRead,
// two DACMultiDirect, four uploads. Operations called once a run fail "later"
// in the second of two runs.
const FaultRow kRows[] = {
    {"QueryDeviceInfoFirstCallLosesTheReference",
     {},
     fails(Operation::QueryDeviceInfo, 1),
     0,
     {"Failed to find a Tarvel board.", "Aborted."},
     End::Aborted,
     0,
     "",
     "----",
     "iiii"},
    {"QueryDeviceInfoLaterCallLosesTheTarget",
     {},
     fails(Operation::QueryDeviceInfo, 2),
     0,
     {"Failed to find a Drevon board.", "Internal error: Unknown Drevon channels.", "Aborted."},
     End::Aborted,
     0,
     "",
     "----",
     "iiii"},

    {"ADC_SetConfigFirstCall",
     {},
     fails(Operation::ADC_SetConfig, 1),
     0,
     {"Configuring, 16ch...", "ADC_SetConfig: Error 5", "ADC_SetCal: OK", "Done."},
     End::Completed,
     0,
     "",
     "wwww",
     "uuuu"},
    {"ADC_SetConfigLaterCall",
     {},
     fails(Operation::ADC_SetConfig, 2),
     1,
     {"ADC_SetConfig: Error 5", "ADC_SetCal: OK", "Done."},
     End::Completed,
     0,
     "",
     "wwww",
     "uuuu"},
    {"ADC_SetCalFirstCall",
     {},
     fails(Operation::ADC_SetCal, 1),
     0,
     {"ADC_SetConfig: OK", "ADC_SetCal: Error 5", "DACSetBoardRange: OK", "Done."},
     End::Completed,
     0,
     "",
     "wwww",
     "uuuu"},
    {"ADC_SetCalLaterCall",
     {},
     fails(Operation::ADC_SetCal, 2),
     1,
     {"ADC_SetCal: Error 5", "Done."},
     End::Completed,
     0,
     "",
     "wwww",
     "uuuu"},
    {"DACSetBoardRangeFirstCall",
     {},
     fails(Operation::DACSetBoardRange, 1),
     0,
     {"ADC_SetCal: OK", "DACSetBoardRange: Error 5", "Loading 1-to-1...", "Done."},
     End::Completed,
     0,
     "",
     "wwww",
     "uuuu"},
    {"DACSetBoardRangeLaterCall",
     {},
     fails(Operation::DACSetBoardRange, 2),
     1,
     {"DACSetBoardRange: Error 5", "Done."},
     End::Completed,
     0,
     "",
     "wwww",
     "uuuu"},
    {"DACSetChannelCalFirstCallIsAnIdentityLoad",
     {},
     fails(Operation::DACSetChannelCal, 1),
     0,
     {"Loading 1-to-1...", "DACSetChannelCal(0): Error 5", "DACSetChannelCal(1): OK",
      "DACSetChannelCal(2): OK", "DACSetChannelCal(3): OK", "Done."},
     End::Completed,
     0,
     "",
     "wwww",
     "uuuu"},
    // A failed upload is only logged: the channel keeps its identity table.
    {"DACSetChannelCalLaterCallIsAnUpload",
     {},
     fails(Operation::DACSetChannelCal, 6),
     0,
     {"Uploading cal files...", "DACSetChannelCal(0): OK", "DACSetChannelCal(1): Error 5",
      "DACSetChannelCal(2): OK", "DACSetChannelCal(3): OK", "Done."},
     End::Completed,
     0,
     "",
     "wwww",
     "uiuu"},
    // The word is left as it was: 0.
    {"KORVAX_FlashReadFirstCall",
     {},
     fails(Operation::KORVAX_FlashRead, 1),
     0,
     {"Checking one word...", "KORVAX_FlashRead: Error 5", "Mismatch on cal readback, AAAA<>0000.",
      "Taking data...", "Done."},
     End::Completed,
     0,
     "",
     "wwww",
     "uuuu"},
    {"KORVAX_FlashReadLaterCall",
     {},
     fails(Operation::KORVAX_FlashRead, 2),
     1,
     {"KORVAX_FlashRead: Error 5", "Mismatch on cal readback, AAAA<>0000.", "Done."},
     End::Completed,
     0,
     "",
     "wwww",
     "uuuu"},
    // The outputs still stand at power-up's 0 V for the low point: the run
    // completes with tables made from it, as every failed status is only logged.
    {"DACMultiDirectFirstCallLeavesTheOutputsAtZeroVolts",
     {},
     fails(Operation::DACMultiDirect, 1),
     0,
     {"Taking data...", "DACMultiDirect: Error 5", "ADC_GetScanV: OK",
      "Low reference values:", zerosLine(), "DACMultiDirect: OK", "Done."},
     End::Completed,
     0,
     "",
     "wwww",
     "uuuu"},
    // The outputs stay at code 4096 for the high point: equal readings.
    {"DACMultiDirectLaterCallLeavesTheLowCodeForTheHighPoint",
     {},
     fails(Operation::DACMultiDirect, 2),
     0,
     {"DACMultiDirect: OK", "Low reference values:", "DACMultiDirect: Error 5", "ADC_GetScanV: OK",
      "High reference values:"},
     End::EqualReadings,
     0,
     "",
     "----",
     "iiii"},
    // A failed scan leaves zeros, read as 0 V: 8000.0000 on the bipolar range.
    {"ADC_GetScanVFirstCall",
     {},
     fails(Operation::ADC_GetScanV, 1),
     0,
     {"DACMultiDirect: OK", "ADC_GetScanV: Error 5", "Low reference values:", zerosLine(), "Done."},
     End::Completed,
     0,
     "",
     "wwww",
     "uuuu"},
    {"ADC_GetScanVLaterCall",
     {},
     fails(Operation::ADC_GetScanV, 2),
     0,
     {"Low reference values:", "DACMultiDirect: OK", "ADC_GetScanV: Error 5",
      "High reference values:", zerosLine(), "Done."},
     End::Completed,
     0,
     "",
     "wwww",
     "uuuu"},
    // A run never touches the digital lines.
    {"DIO_ConfigureEveryCall",
     {},
     alwaysFails(Operation::DIO_Configure),
     0,
     {"Done."},
     End::Completed,
     0,
     "",
     "wwww",
     "uuuu"},
    {"DIO_WriteAllEveryCall",
     {},
     alwaysFails(Operation::DIO_WriteAll),
     0,
     {"Done."},
     End::Completed,
     0,
     "",
     "wwww",
     "uuuu"},
    {"DIO_ReadAllEveryCall",
     {},
     alwaysFails(Operation::DIO_ReadAll),
     0,
     {"Done."},
     End::Completed,
     0,
     "",
     "wwww",
     "uuuu"},

    {"ReferenceUnpluggedBeforeDiscovery",
     {},
     unplugged(kReference, 0),
     0,
     {"Failed to find a Tarvel board.", "Aborted."},
     End::Aborted,
     0,
     "",
     "----",
     "iiii"},
    {"ReferenceUnpluggedAfterDiscovery",
     {},
     unplugged(kReference, 1),
     0,
     {"ADC_SetConfig: Error 1", "ADC_SetCal: Error 1", "DACSetBoardRange: OK",
      "ADC_GetScanV: Error 1", "ADC_GetScanV: Error 1"},
     End::EqualReadings,
     0,
     "High and low readings were both 8000.0000 for channel 0.",
     "----",
     "iiii"},
    {"ReferenceUnpluggedAfterConfiguration",
     {},
     unplugged(kReference, 3),
     0,
     {"ADC_SetConfig: OK", "ADC_SetCal: OK", "ADC_GetScanV: Error 1", "ADC_GetScanV: Error 1"},
     End::EqualReadings,
     0,
     "High and low readings were both 8000.0000 for channel 0.",
     "----",
     "iiii"},
    // The high point reads 0 V: the run completes with wrong tables, and the
    // log says why.
    {"ReferenceUnpluggedBetweenTheScans",
     {},
     unplugged(kReference, 4),
     0,
     {"ADC_GetScanV: OK", "Low reference values:", "ADC_GetScanV: Error 1",
      "High reference values:", zerosLine(), "Done."},
     End::Completed,
     0,
     "",
     "wwww",
     "uuuu"},
    {"TargetUnpluggedBeforeDiscovery",
     {},
     unplugged(kTarget, 0),
     0,
     {"Failed to find a Drevon board.", "Internal error: Unknown Drevon channels.", "Aborted."},
     End::Aborted,
     0,
     "",
     "----",
     "iiii"},
    {"TargetUnpluggedAfterDiscovery",
     {},
     unplugged(kTarget, 1),
     0,
     {"ADC_SetCal: OK", "DACSetBoardRange: Error 1", "DACSetChannelCal(0): Error 1",
      "DACSetChannelCal(3): Error 1", "KORVAX_FlashRead: Error 1",
      "Mismatch on cal readback, AAAA<>0000.", "DACMultiDirect: Error 1",
      "DACMultiDirect: Error 1"},
     End::EqualReadings,
     0,
     "High and low readings were both 8000.0000 for channel 0.",
     "----",
     "iiii"},
    {"TargetUnpluggedDuringIdentityLoads",
     {},
     unplugged(kTarget, 4),
     0,
     {"DACSetChannelCal(1): OK", "DACSetChannelCal(2): Error 1", "DACSetChannelCal(3): Error 1",
      "KORVAX_FlashRead: Error 1"},
     End::EqualReadings,
     0,
     "High and low readings were both 8000.0000 for channel 0.",
     "----",
     "iiii"},
    // The outputs were never set: 0 V at both points.
    {"TargetUnpluggedAtTheFlashCheck",
     {},
     unplugged(kTarget, 6),
     0,
     {"DACSetChannelCal(3): OK", "KORVAX_FlashRead: Error 1",
      "Mismatch on cal readback, AAAA<>0000.", "DACMultiDirect: Error 1",
      "DACMultiDirect: Error 1"},
     End::EqualReadings,
     0,
     "High and low readings were both 8000.0000 for channel 0.",
     "----",
     "iiii"},
    {"TargetUnpluggedBetweenTheTwoPoints",
     {},
     unplugged(kTarget, 8),
     0,
     {"DACMultiDirect: OK", "Low reference values:", "DACMultiDirect: Error 1",
      "High reference values:"},
     End::EqualReadings,
     0,
     "",
     "----",
     "iiii"},
    {"TargetUnpluggedDuringUploads",
     {},
     unplugged(kTarget, 11),
     0,
     {"Uploading cal files...", "DACSetChannelCal(0): OK", "DACSetChannelCal(1): OK",
      "DACSetChannelCal(2): Error 1", "DACSetChannelCal(3): Error 1", "Done."},
     End::Completed,
     0,
     "",
     "wwww",
     "uuii"},

    {"NotANumberOnASelectedChannel",
     {},
     reads(1, kNaN),
     0,
     {"Low reference values:", "High reference values:"},
     End::EqualReadings,
     1,
     "High and low readings were both NAN for channel 1.",
     "----",
     "iiii"},
    // An infinity in both scans equals itself: the same stop.
    {"InfinityOnASelectedChannel",
     {},
     reads(1, kInf),
     0,
     {"High reference values:"},
     End::EqualReadings,
     1,
     "High and low readings were both INF for channel 1.",
     "----",
     "iiii"},
    {"MinusInfinityOnASelectedChannel",
     {},
     reads(3, -kInf),
     0,
     {"High reference values:"},
     End::EqualReadings,
     3,
     "High and low readings were both -INF for channel 3.",
     "----",
     "iiii"},
    {"NotANumberOnAnUnselectedChannel",
     {},
     reads(9, kNaN),
     0,
     {"High reference values:", "Done."},
     End::Completed,
     0,
     "",
     "wwww",
     "uuuu"},
    {"InfinityOnAnUnselectedChannel",
     {},
     reads(9, kInf),
     0,
     {"High reference values:", "Done."},
     End::Completed,
     0,
     "",
     "wwww",
     "uuuu"},

    {"UnconnectedChannelWithoutGroundOffset",
     unconnected(2, 0.0),
     {},
     0,
     {"Low reference values:", "High reference values:"},
     End::EqualReadings,
     2,
     "High and low readings were both 8000.0000 for channel 2.",
     "----",
     "iiii"},
    // The offset enters the low point only: 0 V at both points no longer
    // compare equal, and the channel gets a steep table.
    {"UnconnectedChannelWithGroundOffset",
     unconnected(2, 0.01),
     {},
     0,
     {"Done."},
     End::Completed,
     0,
     "",
     "wwww",
     "uuuu",
     "0.01"},
};

class FaultInjection : public ::testing::TestWithParam<FaultRow> {};

TEST_P(FaultInjection, EndsAsTheFaultRequiresWithNothingLost) {
  const FaultRow& row = GetParam();
  sim::BenchDescription description = testing::quietBench();
  if (row.describe) row.describe(description);
  SimRun run(description);
  for (std::uint32_t ch = kChannels; ch < 16; ++ch) run.window.channels[ch] = false;
  run.window.offset = row.offset;
  if (row.inject) row.inject(run.bench);

  for (int i = 0; i < row.cleanRunsBefore; ++i) {
    run.go();
    ASSERT_TRUE(run.record.completed) << "the clean run before the fault";
  }
  std::map<std::string, std::string> filesBefore;
  std::vector<sim::CorrectionTable> tablesBefore;
  for (std::uint32_t ch = 0; ch < kChannels; ++ch) {
    filesBefore[CalFileName(static_cast<int>(ch))] = readFile(CalFileName(static_cast<int>(ch)));
    tablesBefore.push_back(run.table(ch));
  }

  std::optional<std::string> error;
  try {
    run.go();
  } catch (const DivideByZeroError& e) {
    error = e.what();
  }
  const auto& log = run.window.log;
  const RunRecord& record = run.record;

  EXPECT_TRUE(run.logHasInOrder(row.lines)) << ::testing::PrintToString(log);
  switch (row.end) {
    case End::Completed:
      EXPECT_FALSE(error) << *error;
      EXPECT_TRUE(record.completed);
      EXPECT_EQ(log.back(), "Done.");
      break;
    case End::Aborted:
      EXPECT_FALSE(error) << *error;
      EXPECT_FALSE(record.completed);
      EXPECT_EQ(log.back(), "Aborted.");
      break;
    case End::EqualReadings: {
      const auto ch = static_cast<std::size_t>(row.stopChannel);
      const double high = record.HighCounts[ch];
      EXPECT_TRUE(high == record.LowCounts[ch] || std::isnan(high) ||
                  std::isnan(record.LowCounts[ch]));
      const std::string message = *row.message ? row.message
                                               : "High and low readings were both " +
                                                     FloatToHexStr(high) + " for channel " +
                                                     HexStr(static_cast<std::uint32_t>(ch)) + ".";
      EXPECT_EQ(error, message);
      EXPECT_FALSE(record.completed);
      ASSERT_GE(log.size(), 2u);
      EXPECT_EQ(log[log.size() - 2], "High reference values:");  // nothing after the readings
      break;
    }
  }
  EXPECT_TRUE(run.window.goEnabled);
  EXPECT_EQ(run.window.calls.back(), "goEnabled");

  std::set<std::string> expectedNames;
  for (std::uint32_t ch = 0; ch < kChannels; ++ch) {
    SCOPED_TRACE("channel " + std::to_string(ch));
    const std::string name = CalFileName(static_cast<int>(ch));
    switch (row.files[ch]) {
      case '-':
        EXPECT_FALSE(std::filesystem::exists(name));
        EXPECT_FALSE(record.files[ch]);
        break;
      case 'w':
        expectedNames.insert(name);
        EXPECT_EQ(record.files[ch], name);
        // Only ever from finite readings, and exactly the table of them.
        EXPECT_TRUE(std::isfinite(record.LowCounts[ch]) && std::isfinite(record.HighCounts[ch]));
        EXPECT_TRUE(readFile(name) == expectedCalText(record.LowCounts[ch], record.HighCounts[ch]));
        break;
      case 'e':
        expectedNames.insert(name);
        EXPECT_FALSE(record.files[ch]);
        EXPECT_TRUE(readFile(name) == filesBefore[name]);
        break;
    }
    switch (row.tables[ch]) {
      case 'i':
        EXPECT_TRUE(run.table(ch) == sim::identityTable());
        break;
      case 'u': {
        const auto uploaded = testing::tableInFile(name);
        ASSERT_TRUE(uploaded);
        EXPECT_TRUE(run.table(ch) == *uploaded);
        EXPECT_FALSE(*uploaded == sim::identityTable());  // the bench's errors were corrected
        break;
      }
      case 'p':
        EXPECT_TRUE(run.table(ch) == tablesBefore[ch]);
        break;
    }
  }
  EXPECT_EQ(run.strayNames(expectedNames), std::vector<std::string>{});
  for (const Operation dio :
       {Operation::DIO_Configure, Operation::DIO_WriteAll, Operation::DIO_ReadAll}) {
    EXPECT_EQ(run.bench.callCount(dio), 0u);
  }
}

std::string rowName(const ::testing::TestParamInfo<FaultRow>& row) {
  return row.param.name;
}

INSTANTIATE_TEST_SUITE_P(EveryFault, FaultInjection, ::testing::ValuesIn(kRows), rowName);

// A later run whose identity load fails leaves the channel with the table of
// the run before: the flash check reads that table's word, not 0xAAAA, and the
// readings are taken through it. The run goes on, as statuses do not stop it,
// and the mismatch line is how the operator learns of it.
TEST(FaultInjection, AFailedIdentityLoadOnALaterRunShowsInTheFlashCheck) {
  SimRun run;
  for (std::uint32_t ch = kChannels; ch < 16; ++ch) run.window.channels[ch] = false;
  run.go();
  const sim::CorrectionTable earlier = run.table(0);
  ASSERT_NE(earlier[0xAAAA], 0xAAAA);
  // Eight DACSetChannelCal calls in the first run; the ninth is channel 0's identity load.
  run.bench.injectFault(StatusFault::onCall(Operation::DACSetChannelCal, 9, 5));
  run.go();
  std::string word = HexStr(earlier[0xAAAA]);
  word.insert(0, 4 - word.size(), '0');
  EXPECT_TRUE(run.logHasInOrder({"DACSetChannelCal(0): Error 5", "KORVAX_FlashRead: OK",
                                 "Mismatch on cal readback, AAAA<>" + word + ".", "Done."}))
      << ::testing::PrintToString(run.window.log);
  // Channel 0 was measured through its earlier correction, so it reads close
  // to exact and its new table comes out close to the identity.
  EXPECT_NEAR(run.record.LowCounts[0], 4096, 2);
  EXPECT_NEAR(run.record.HighCounts[0], 61440, 2);
  EXPECT_TRUE(readFile("Cal0.txt") ==
              expectedCalText(run.record.LowCounts[0], run.record.HighCounts[0]));
}

}  // namespace
}  // namespace quorin
