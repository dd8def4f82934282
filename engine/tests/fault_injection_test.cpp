// Whole calibration runs on the simulated bench, the one home of their
// checks (the front ends' tests pin only what they add): the default bench
// calibrated, and faults over a run: every device operation failing on its
// first call and on a later one, a board pulled out at each stage of the run,
// readings that are not numbers or that no working channel gives, an
// unconnected channel and a failed upload. Each row states the log lines
// the fault must produce, how the run ends, which correction files exist
// afterwards and which tables the target's channels hold; every row also ends
// with Go enabled and no stray file. A fault that makes the readings
// untrustworthy never reaches a file or a board.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <map>

#include "engine/errors.h"
#include "engine/number_formats.h"
#include "engine/tests/same_text.h"
#include "engine/tests/sim_run.h"

namespace quorin {
namespace {

using sim::Operation;
using sim::ReadingFault;
using sim::StatusFault;
using sim::UnplugFault;
using testing::expectedCalText;
using testing::readFile;
using testing::SameText;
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
  SetUpStopped,   // a failed set-up call, before any table load: DeviceError with `message`
  Stopped,        // a failed call or implausible readings, before any file: DeviceError or
                  // ReadingsError with `message`
  UploadsFailed,  // every file written, some not loaded: DeviceError with `message`
};

// A row says only what is special about its fault; the rest is a clean run's.
struct FaultRow {
  const char* name;
  std::function<void(sim::BenchDescription&)> describe = {};
  std::function<void(sim::SimulatedBench&)> inject = {};
  int cleanRunsBefore = 0;  // runs without trouble before the one that meets the fault
  Lines lines = {};         // required in this order
  End end = End::Completed;
  int stopChannel = 0;  // EqualReadings: the channel named
  // The error's exact text; for EqualReadings empty when it depends on the
  // bench's errors (it is then worked out from the readings).
  std::string message = "";
  // Per channel 0 to 3 after the run. Files: '-' none, 'w' written by this
  // run, 'e' the earlier run's file untouched. Tables: 'i' identity, 'u' this
  // run's file, 'p' what the channel held before this run.
  const char* files = "wwww";
  const char* tables = "uuuu";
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
// Two faults in one run.
auto both(std::function<void(sim::SimulatedBench&)> first,
          std::function<void(sim::SimulatedBench&)> second) {
  return [=](sim::SimulatedBench& bench) {
    first(bench);
    second(bench);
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

// What a stop says once channels 0 to 3 were given the 1-to-1 table.
std::string stopped(const std::string& cause, const char* identity = "channels 0-3 now hold") {
  return cause + ": no correction table was written; " + identity + " the 1-to-1 table.";
}

// Calls in one run of channels 0 to 3. Reference (index 0): QueryDeviceInfo,
// ADC_SetConfig, ADC_SetCal, low scan, high scan. Target (index 1):
// QueryDeviceInfo, DACSetBoardRange, four identity loads, KORVAX_FlashRead,
// two DACMultiDirect, four uploads. Operations called once a run fail "later"
// in the second of two runs.
const FaultRow kRows[] = {
    {.name = "QueryDeviceInfoFirstCallLosesTheReference",
     .inject = fails(Operation::QueryDeviceInfo, 1),
     .lines = {"Failed to find a Tarvel board.", "Aborted."},
     .end = End::Aborted,
     .files = "----",
     .tables = "iiii"},
    {.name = "QueryDeviceInfoLaterCallLosesTheTarget",
     .inject = fails(Operation::QueryDeviceInfo, 2),
     .lines = {"Failed to find a Drevon board.", "Internal error: Unknown Drevon channels.",
               "Aborted."},
     .end = End::Aborted,
     .files = "----",
     .tables = "iiii"},

    // The reference measured with another range or uncalibrated: nothing it
    // read may become a table. Known before any table changes, so none does:
    // a later run's channels keep the earlier run's tables.
    {.name = "ADC_SetConfigFirstCall",
     .inject = fails(Operation::ADC_SetConfig, 1),
     .lines = {"Configuring, 16ch...", "ADC_SetConfig: Error 5", "ADC_SetCal: OK",
               "DACSetBoardRange: OK"},
     .end = End::SetUpStopped,
     .message = "ADC_SetConfig failed (Error 5): no table was changed.",
     .files = "----",
     .tables = "iiii"},
    {.name = "ADC_SetConfigLaterCall",
     .inject = fails(Operation::ADC_SetConfig, 2),
     .cleanRunsBefore = 1,
     .lines = {"ADC_SetConfig: Error 5", "ADC_SetCal: OK", "DACSetBoardRange: OK"},
     .end = End::SetUpStopped,
     .message = "ADC_SetConfig failed (Error 5): no table was changed.",
     .files = "eeee",
     .tables = "pppp"},
    {.name = "ADC_SetCalFirstCall",
     .inject = fails(Operation::ADC_SetCal, 1),
     .lines = {"ADC_SetConfig: OK", "ADC_SetCal: Error 5", "DACSetBoardRange: OK"},
     .end = End::SetUpStopped,
     .message = "ADC_SetCal failed (Error 5): no table was changed.",
     .files = "----",
     .tables = "iiii"},
    {.name = "ADC_SetCalLaterCall",
     .inject = fails(Operation::ADC_SetCal, 2),
     .cleanRunsBefore = 1,
     .lines = {"ADC_SetCal: Error 5"},
     .end = End::SetUpStopped,
     .message = "ADC_SetCal failed (Error 5): no table was changed.",
     .files = "eeee",
     .tables = "pppp"},
    // The target's outputs on another range: saturated or scaled readings.
    {.name = "DACSetBoardRangeFirstCall",
     .inject = fails(Operation::DACSetBoardRange, 1),
     .lines = {"ADC_SetCal: OK", "DACSetBoardRange: Error 5"},
     .end = End::SetUpStopped,
     .message = "DACSetBoardRange failed (Error 5): no table was changed.",
     .files = "----",
     .tables = "iiii"},
    {.name = "DACSetBoardRangeLaterCall",
     .inject = fails(Operation::DACSetBoardRange, 2),
     .cleanRunsBefore = 1,
     .lines = {"DACSetBoardRange: Error 5"},
     .end = End::SetUpStopped,
     .message = "DACSetBoardRange failed (Error 5): no table was changed.",
     .files = "eeee",
     .tables = "pppp"},
    {.name = "DACSetChannelCalFirstCallIsAnIdentityLoad",
     .inject = fails(Operation::DACSetChannelCal, 1),
     .lines = {"Loading 1-to-1...", "DACSetChannelCal(0): Error 5", "DACSetChannelCal(1): OK",
               "DACSetChannelCal(2): OK", "DACSetChannelCal(3): OK"},
     .end = End::Stopped,
     .message = stopped("DACSetChannelCal(0) failed (Error 5)", "channels 1-3 now hold"),
     .files = "----",
     .tables = "iiii"},
    // Measured through the earlier run's table, channel 0 would come out near
    // the identity and silently undo its calibration: the run stops instead,
    // and channel 0 keeps the table it had.
    {.name = "DACSetChannelCalFailsForAnIdentityLoadOfALaterRun",
     .inject = fails(Operation::DACSetChannelCal, 9),
     .cleanRunsBefore = 1,
     .lines = {"DACSetChannelCal(0): Error 5", "KORVAX_FlashRead: OK"},
     .end = End::Stopped,
     .message = stopped("DACSetChannelCal(0) failed (Error 5)", "channels 1-3 now hold"),
     .files = "eeee",
     .tables = "piii"},
    // A failed upload does not hold up the others; the run then ends with an
    // error that names the channel, which keeps its identity table.
    {.name = "DACSetChannelCalLaterCallIsAnUpload",
     .inject = fails(Operation::DACSetChannelCal, 6),
     .lines = {"Uploading cal files...", "DACSetChannelCal(0): OK", "DACSetChannelCal(1): Error 5",
               "DACSetChannelCal(2): OK", "DACSetChannelCal(3): OK"},
     .end = End::UploadsFailed,
     .message = "The correction table did not load into channel 1 (DACSetChannelCal(1): Error 5): "
                "it holds the 1-to-1 table; the other channels hold their new tables.",
     .tables = "uiuu"},
    // The flash word is a logged check only: it reads channel 0, which may
    // not be selected. The word is left as it was: 0.
    {.name = "KORVAX_FlashReadFirstCall",
     .inject = fails(Operation::KORVAX_FlashRead, 1),
     .lines = {"Checking one word...", "KORVAX_FlashRead: Error 5",
               "Mismatch on cal readback, AAAA<>0000.", "Taking data...", "Done."}},
    {.name = "KORVAX_FlashReadLaterCall",
     .inject = fails(Operation::KORVAX_FlashRead, 2),
     .cleanRunsBefore = 1,
     .lines = {"KORVAX_FlashRead: Error 5", "Mismatch on cal readback, AAAA<>0000.", "Done."}},
    // The outputs still stand at power-up's 0 V for the low point.
    {.name = "DACMultiDirectFirstCallLeavesTheOutputsAtZeroVolts",
     .inject = fails(Operation::DACMultiDirect, 1),
     .lines = {"Taking data...", "DACMultiDirect: Error 5", "ADC_GetScanV: OK",
               "Low reference values:", zerosLine(), "DACMultiDirect: OK",
               "High reference values:"},
     .end = End::Stopped,
     .message = stopped("DACMultiDirect failed (Error 5)"),
     .files = "----",
     .tables = "iiii"},
    // The outputs stay at code 4096 for the high point: equal readings.
    {.name = "DACMultiDirectLaterCallLeavesTheLowCodeForTheHighPoint",
     .inject = fails(Operation::DACMultiDirect, 2),
     .lines = {"DACMultiDirect: OK", "Low reference values:", "DACMultiDirect: Error 5",
               "ADC_GetScanV: OK", "High reference values:"},
     .end = End::EqualReadings,
     .files = "----",
     .tables = "iiii"},
    // A failed scan leaves zeros, logged as 0 V: 8000.0000 on the bipolar range.
    {.name = "ADC_GetScanVFirstCall",
     .inject = fails(Operation::ADC_GetScanV, 1),
     .lines = {"DACMultiDirect: OK", "ADC_GetScanV: Error 5", "Low reference values:", zerosLine(),
               "High reference values:"},
     .end = End::Stopped,
     .message = stopped("ADC_GetScanV failed (Error 5)"),
     .files = "----",
     .tables = "iiii"},
    {.name = "ADC_GetScanVLaterCall",
     .inject = fails(Operation::ADC_GetScanV, 2),
     .lines = {"Low reference values:", "DACMultiDirect: OK", "ADC_GetScanV: Error 5",
               "High reference values:", zerosLine()},
     .end = End::Stopped,
     .message = stopped("ADC_GetScanV failed (Error 5)"),
     .files = "----",
     .tables = "iiii"},
    // The stop names the first failed call, the cause, not a later one that
    // may only follow from it.
    {.name = "AnIdentityLoadAndLaterAScanFailTheStopNamesTheLoad",
     .inject = both(fails(Operation::DACSetChannelCal, 1),
                    [](sim::SimulatedBench& bench) {
                      bench.injectFault(StatusFault::onCall(Operation::ADC_GetScanV, 2, 9));
                    }),
     .lines = {"DACSetChannelCal(0): Error 5", "Low reference values:", "ADC_GetScanV: Error 9",
               "High reference values:", zerosLine()},
     .end = End::Stopped,
     .message = stopped("DACSetChannelCal(0) failed (Error 5)", "channels 1-3 now hold"),
     .files = "----",
     .tables = "iiii"},
    {.name = "ADC_GetScanVFailsOnALaterRun",
     .inject = fails(Operation::ADC_GetScanV, 3),
     .cleanRunsBefore = 1,
     .lines = {"Taking data...", "DACMultiDirect: OK", "ADC_GetScanV: Error 5"},
     .end = End::Stopped,
     .message = stopped("ADC_GetScanV failed (Error 5)"),
     .files = "eeee",
     .tables = "iiii"},
    // A run never touches the digital lines.
    {.name = "DIO_ConfigureEveryCall",
     .inject = alwaysFails(Operation::DIO_Configure),
     .lines = {"Done."}},
    {.name = "DIO_WriteAllEveryCall",
     .inject = alwaysFails(Operation::DIO_WriteAll),
     .lines = {"Done."}},
    {.name = "DIO_ReadAllEveryCall",
     .inject = alwaysFails(Operation::DIO_ReadAll),
     .lines = {"Done."}},

    {.name = "ReferenceUnpluggedBeforeDiscovery",
     .inject = unplugged(kReference, 0),
     .lines = {"Failed to find a Tarvel board.", "Aborted."},
     .end = End::Aborted,
     .files = "----",
     .tables = "iiii"},
    {.name = "ReferenceUnpluggedAfterDiscovery",
     .inject = unplugged(kReference, 1),
     .lines = {"ADC_SetConfig: Error 1", "ADC_SetCal: Error 1", "DACSetBoardRange: OK"},
     .end = End::SetUpStopped,
     .message = "ADC_SetConfig failed (Error 1): no table was changed.",
     .files = "----",
     .tables = "iiii"},
    {.name = "ReferenceUnpluggedAfterConfiguration",
     .inject = unplugged(kReference, 3),
     .lines = {"ADC_SetConfig: OK", "ADC_SetCal: OK", "ADC_GetScanV: Error 1",
               "ADC_GetScanV: Error 1"},
     .end = End::EqualReadings,
     .message = "High and low readings were both 8000.0000 for channel 0.",
     .files = "----",
     .tables = "iiii"},
    // The high point reads nothing: logged as 0 V, and never made a table.
    {.name = "ReferenceUnpluggedBetweenTheScans",
     .inject = unplugged(kReference, 4),
     .lines = {"ADC_GetScanV: OK", "Low reference values:", "ADC_GetScanV: Error 1",
               "High reference values:", zerosLine()},
     .end = End::Stopped,
     .message = stopped("ADC_GetScanV failed (Error 1)"),
     .files = "----",
     .tables = "iiii"},
    {.name = "TargetUnpluggedBeforeDiscovery",
     .inject = unplugged(kTarget, 0),
     .lines = {"Failed to find a Drevon board.", "Internal error: Unknown Drevon channels.",
               "Aborted."},
     .end = End::Aborted,
     .files = "----",
     .tables = "iiii"},
    {.name = "TargetUnpluggedAfterDiscovery",
     .inject = unplugged(kTarget, 1),
     .lines = {"ADC_SetCal: OK", "DACSetBoardRange: Error 1"},
     .end = End::SetUpStopped,
     .message = "DACSetBoardRange failed (Error 1): no table was changed.",
     .files = "----",
     .tables = "iiii"},
    {.name = "TargetUnpluggedDuringIdentityLoads",
     .inject = unplugged(kTarget, 4),
     .lines = {"DACSetChannelCal(1): OK", "DACSetChannelCal(2): Error 1",
               "DACSetChannelCal(3): Error 1", "KORVAX_FlashRead: Error 1"},
     .end = End::EqualReadings,
     .message = "High and low readings were both 8000.0000 for channel 0.",
     .files = "----",
     .tables = "iiii"},
    // The outputs were never set: 0 V at both points.
    {.name = "TargetUnpluggedAtTheFlashCheck",
     .inject = unplugged(kTarget, 6),
     .lines = {"DACSetChannelCal(3): OK", "KORVAX_FlashRead: Error 1",
               "Mismatch on cal readback, AAAA<>0000.", "DACMultiDirect: Error 1",
               "DACMultiDirect: Error 1"},
     .end = End::EqualReadings,
     .message = "High and low readings were both 8000.0000 for channel 0.",
     .files = "----",
     .tables = "iiii"},
    {.name = "TargetUnpluggedBetweenTheTwoPoints",
     .inject = unplugged(kTarget, 8),
     .lines = {"DACMultiDirect: OK", "Low reference values:", "DACMultiDirect: Error 1",
               "High reference values:"},
     .end = End::EqualReadings,
     .files = "----",
     .tables = "iiii"},
    {.name = "TargetUnpluggedDuringUploads",
     .inject = unplugged(kTarget, 11),
     .lines = {"Uploading cal files...", "DACSetChannelCal(0): OK", "DACSetChannelCal(1): OK",
               "DACSetChannelCal(2): Error 1", "DACSetChannelCal(3): Error 1"},
     .end = End::UploadsFailed,
     .message = "The correction tables did not load into channels 2-3 (DACSetChannelCal(2): "
                "Error 1): they hold the 1-to-1 table; the other channels hold their new tables.",
     .tables = "uuii"},

    {.name = "NotANumberOnASelectedChannel",
     .inject = reads(1, kNaN),
     .lines = {"Low reference values:", "High reference values:"},
     .end = End::EqualReadings,
     .stopChannel = 1,
     .message = "High and low readings were both NAN for channel 1.",
     .files = "----",
     .tables = "iiii"},
    // An infinity in both scans equals itself: the same stop.
    {.name = "InfinityOnASelectedChannel",
     .inject = reads(1, kInf),
     .lines = {"High reference values:"},
     .end = End::EqualReadings,
     .stopChannel = 1,
     .message = "High and low readings were both INF for channel 1.",
     .files = "----",
     .tables = "iiii"},
    {.name = "MinusInfinityOnASelectedChannel",
     .inject = reads(3, -kInf),
     .lines = {"High reference values:"},
     .end = End::EqualReadings,
     .stopChannel = 3,
     .message = "High and low readings were both -INF for channel 3.",
     .files = "----",
     .tables = "iiii"},
    {.name = "NotANumberOnAnUnselectedChannel",
     .inject = reads(9, kNaN),
     .lines = {"High reference values:", "Done."}},
    {.name = "InfinityOnAnUnselectedChannel",
     .inject = reads(9, kInf),
     .lines = {"High reference values:", "Done."}},

    // Channels 4 to 15 are not selected: what is wrong there stops nothing.
    {.name = "UnconnectedUnselectedChannel", .describe = unconnected(5, 0.0), .lines = {"Done."}},
    {.name = "UnconnectedChannelWithoutGroundOffset",
     .describe = unconnected(2, 0.0),
     .lines = {"Low reference values:", "High reference values:"},
     .end = End::EqualReadings,
     .stopChannel = 2,
     .message = "High and low readings were both 8000.0000 for channel 2.",
     .files = "----",
     .tables = "iiii"},
    // The offset enters the low point only, so 0 V at both points no longer
    // compare equal; the span of -65.536 counts (0.01 V on the ±5 V range)
    // gives the channel away.
    {.name = "UnconnectedChannelWithGroundOffset",
     .describe = unconnected(2, 0.01),
     .lines = {"High reference values:"},
     .end = End::Stopped,
     .message = stopped(
         "Channel 2 moved -65.536 counts between codes 4096 and 61440 (hexadecimal counts: low "
         "8041.8937, high 8000.0000), not 57344 within 10 %"),
     .files = "----",
     .tables = "iiii",
     .offset = "0.01"},
    // An offset typed in millivolts, or as nonsense: the reference read well,
    // but every low reading with the offset lies far beyond the scale, and
    // no span comes near the codes' distance.
    {.name = "GroundOffsetFarBeyondTheRange",
     .lines = {"Low reference values:", "High reference values:"},
     .end = End::Stopped,
     .message = stopped(
         "Channel 0 moved -6553599942513.000 counts between codes 4096 and 61440 "
         "(hexadecimal counts: low 5F5E100104F.0000, high F0DE.0000), not 57344 within 10 %"),
     .files = "----",
     .tables = "iiii",
     .offset = "1e9"},
    // 0.7 V of offset lifts the high point past +5 V, where the reference clips.
    {.name = "OutputBeyondTheReferenceScale",
     .describe =
         [](sim::BenchDescription& description) {
           description.boards[1].channels[1].offsetVolts = 0.7;
         },
     .lines = {"High reference values:"},
     .end = End::Stopped,
     .message = stopped("Channel 1 read at the end of the reference's scale (hexadecimal counts: "
                        "low 221F.0000, high "
                        "FFFF.0000)"),
     .files = "----",
     .tables = "iiii"},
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
    ASSERT_TRUE(run.result.completed()) << "the clean run before the fault";
  }
  std::map<std::string, std::string> filesBefore;
  std::vector<sim::CorrectionTable> tablesBefore;
  for (std::uint32_t ch = 0; ch < kChannels; ++ch) {
    filesBefore[CalFileName(static_cast<int>(ch))] = readFile(CalFileName(static_cast<int>(ch)));
    tablesBefore.push_back(run.table(ch));
  }

  const int beepsBefore = run.window.beeps;
  const auto loadsBefore = run.bench.callCount(Operation::DACSetChannelCal);
  std::exception_ptr error;
  try {
    run.go();
  } catch (...) {
    error = std::current_exception();
  }
  const auto& log = run.window.log;
  const RunResult& result = run.result;
  const auto raisedAs = [&]<typename E>() {
    try {
      if (error) std::rethrow_exception(error);
    } catch (const E&) {
      return true;
    } catch (...) {
    }
    return false;
  };

  EXPECT_TRUE(run.logHasInOrder(row.lines)) << ::testing::PrintToString(log);
  switch (row.end) {
    case End::Completed:
      EXPECT_FALSE(error) << result.message;
      EXPECT_TRUE(result.completed());
      EXPECT_EQ(log.back(), "Done.");
      break;
    case End::Aborted:
      EXPECT_FALSE(error) << result.message;
      EXPECT_EQ(result.outcome, RunOutcome::Aborted);
      EXPECT_EQ(log.back(), "Aborted.");
      break;
    case End::EqualReadings: {
      const auto ch = static_cast<std::size_t>(row.stopChannel);
      const double high = result.HighCounts[ch];
      EXPECT_TRUE(high == result.LowCounts[ch] || std::isnan(high) ||
                  std::isnan(result.LowCounts[ch]));
      const std::string message =
          !row.message.empty() ? row.message
                               : "High and low readings were both " + FloatToHexStr(high) +
                                     " for channel " + HexStr(static_cast<std::uint32_t>(ch)) + ".";
      EXPECT_TRUE(raisedAs.operator()<DivideByZeroError>());
      EXPECT_EQ(result.message, message);
      EXPECT_EQ(result.outcome, RunOutcome::Stopped);
      ASSERT_GE(log.size(), 2u);
      EXPECT_EQ(log[log.size() - 2], "High reference values:");  // nothing after the readings
      break;
    }
    case End::SetUpStopped:
      EXPECT_TRUE(raisedAs.operator()<DeviceError>()) << result.message;
      EXPECT_EQ(result.message, row.message);
      EXPECT_EQ(result.outcome, RunOutcome::Stopped);
      EXPECT_EQ(log.back().rfind("DACSetBoardRange: ", 0), 0u) << "nothing after the set-up";
      EXPECT_EQ(run.bench.callCount(Operation::DACSetChannelCal), loadsBefore) << "no table load";
      break;
    case End::Stopped:
      EXPECT_TRUE(raisedAs.operator()<DeviceError>() || raisedAs.operator()<ReadingsError>())
          << result.message;
      EXPECT_EQ(result.message, row.message);
      EXPECT_EQ(result.outcome, RunOutcome::Stopped);
      ASSERT_GE(log.size(), 2u);
      EXPECT_EQ(log[log.size() - 2], "High reference values:");  // nothing after the readings
      break;
    case End::UploadsFailed:
      EXPECT_TRUE(raisedAs.operator()<DeviceError>()) << result.message;
      EXPECT_EQ(result.message, row.message);
      EXPECT_EQ(result.outcome, RunOutcome::UploadsFailed);
      EXPECT_TRUE(run.logHasInOrder({"Uploading cal files..."}));
      EXPECT_EQ(log.back().front(), '(') << "the uploads' elapsed time ends the log";
      break;
  }
  if (row.end != End::Completed) {
    EXPECT_EQ(run.window.beeps, beepsBefore);
    EXPECT_TRUE(run.window.bottomStripCollapsed);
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
        EXPECT_FALSE(result.files[ch]);
        break;
      case 'w':
        expectedNames.insert(name);
        EXPECT_EQ(result.files[ch], name);
        // Only ever from finite readings, and exactly the table of them.
        EXPECT_TRUE(std::isfinite(result.LowCounts[ch]) && std::isfinite(result.HighCounts[ch]));
        EXPECT_TRUE(
            SameText(readFile(name), expectedCalText(result.LowCounts[ch], result.HighCounts[ch])));
        break;
      case 'e':
        expectedNames.insert(name);
        EXPECT_FALSE(result.files[ch]);
        EXPECT_TRUE(SameText(readFile(name), filesBefore[name]));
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
        EXPECT_FALSE(tablesBefore[ch] == sim::identityTable());
        break;
    }
  }
  // The channels not selected keep the 1-to-1 table and get no file.
  for (std::uint32_t ch = kChannels; ch < 16; ++ch) {
    EXPECT_TRUE(run.table(ch) == sim::identityTable()) << "channel " << ch;
  }
  EXPECT_EQ(run.strayNames(expectedNames), std::vector<std::string>{});
  for (const Operation dio :
       {Operation::DIO_Configure, Operation::DIO_WriteAll, Operation::DIO_ReadAll}) {
    EXPECT_EQ(run.bench.callCount(dio), 0u);
  }
}

// The clean run the rows depart from, on the whole default bench with its
// noise: every one of the 16 channels gets the table its readings give, and
// the window is told what the target has.
TEST(DefaultBench, GetsTheComputedTableOnEveryChannel) {
  SimRun run(sim::defaultBenchDescription());
  run.go();
  const auto& log = run.window.log;
  ASSERT_EQ(log.back(), "Done.");
  EXPECT_EQ(std::find(log.begin(), log.end(), "Mismatch on cal readback, AAAA<>0000."), log.end());
  EXPECT_EQ(std::find(log.begin(), log.end(), "Readback size error, 0 vs 2"), log.end());
  EXPECT_EQ(run.window.dacCaptions, (std::array<std::string, 3>{"-4V", "0V", "4V"}));
  EXPECT_TRUE(run.window.targetAdPanelVisible);
  for (std::uint32_t ch = 0; ch < 16; ++ch) {
    SCOPED_TRACE("channel " + std::to_string(ch));
    const double low = run.result.LowCounts[ch];
    const double high = run.result.HighCounts[ch];
    EXPECT_GT(std::max(std::fabs(low - 4096), std::fabs(high - 61440)), 50)
        << "the default bench's outputs are off by many counts";
    const std::string name = CalFileName(static_cast<int>(ch));
    EXPECT_TRUE(SameText(readFile(name), expectedCalText(low, high)));
    const sim::CorrectionTable& table = run.table(ch);
    for (std::uint32_t i = 0; i < kCalEntries; ++i) {
      if (table[i] != CalEntry(i, low, high)) {
        ADD_FAILURE() << "entry " << i;
        break;
      }
    }
  }
}

// The reference clips what it reads, so the ends of its scale are judged on
// its readings as they came: a typed ground offset neither hides a clipped
// output nor pushes a good one off the scale. On 0-5V, where 0 V is the end.
TEST(EndOfScale, IsJudgedOnTheReferencesReadingsBeforeTheGroundOffset) {
  struct Case {
    const char* name;
    double channelOffsetVolts;  // channel 0's output error
    double groundDifferenceVolts;
    const char* typed;  // the ground offset as typed
    bool stops;
  };
  const Case cases[] = {
      {"an output clipped at 0 V, an offset typed that lifts its reading", -0.35, 0, ".012", true},
      {"the same output without an offset", -0.35, 0, ".000", true},
      {"a healthy board with its real ground difference typed", 0, -0.16, "-.160", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::BenchDescription description = testing::quietBench();
    description.boards[1].channels[0].offsetVolts = c.channelOffsetVolts;
    description.groundDifferenceVolts = c.groundDifferenceVolts;
    SimRun run(description);
    run.window.range = 0;
    run.window.offset = c.typed;
    for (std::uint32_t ch = 1; ch < 16; ++ch) run.window.channels[ch] = false;
    run.result = GoButtonClick(run.state, RunServices{run.bench, run.window, run.clock});
    if (c.stops) {
      EXPECT_EQ(run.result.outcome, RunOutcome::Stopped);
      EXPECT_EQ(run.result.message.rfind(
                    "Channel 0 read at the end of the reference's scale (hexadecimal counts: low "
                    "0000.0000, high ",
                    0),
                0u)
          << run.result.message;
      EXPECT_FALSE(std::filesystem::exists(CalFileName(0)));
      EXPECT_TRUE(run.table(0) == sim::identityTable());
    } else {
      EXPECT_TRUE(run.result.completed()) << run.result.message;
      EXPECT_LT(run.result.LowCounts[0], 0) << "the offset moved the low reading below the scale";
    }
  }
}

// Once the tables are being written an interrupt is answered at once, in the
// log and through the run's services, and taken after the last upload: every
// channel gets its table, and the run ends without "Done.".
TEST(InterruptDuringTheUploads, IsAnsweredAtOnceAndTakenAfterTheLastUpload) {
  SimRun run;
  int answered = 0;
  std::size_t linesWhenAnswered = 0;
  RunServices services{run.bench, run.window, run.clock};
  // Ctrl-C as soon as the first correction file is on disk.
  services.interruptRequested = [] { return std::filesystem::exists(CalFileName(0)); };
  services.interruptDeferred = [&] {
    ++answered;
    linesWhenAnswered = run.window.log.size();
  };
  run.result = GoButtonClick(run.state, services);

  EXPECT_EQ(run.result.outcome, RunOutcome::InterruptedAfterUpload);
  EXPECT_TRUE(run.result.interruptedAfterUpload);
  EXPECT_EQ(run.result.message,
            "Interrupted after upload: channels 0-15 hold their new tables; the run ended there.");
  EXPECT_EQ(answered, 1);
  EXPECT_TRUE(run.logHasInOrder({"Saving cal files...",
                                 "Interrupt: the uploads finish first; the run then ends.",
                                 "Uploading cal files...", "DACSetChannelCal(15): OK"}));
  EXPECT_EQ(run.window.log.at(linesWhenAnswered - 1),
            "Interrupt: the uploads finish first; the run then ends.");
  EXPECT_EQ(run.window.log.back(), "Interrupted after upload.");
  EXPECT_EQ(std::count(run.window.log.begin(), run.window.log.end(), "Done."), 0);
  for (std::uint32_t ch = 0; ch < 16; ++ch) {
    const auto uploaded = testing::tableInFile(CalFileName(static_cast<int>(ch)));
    ASSERT_TRUE(uploaded);
    EXPECT_TRUE(run.table(ch) == *uploaded) << "channel " << ch;
  }
  EXPECT_TRUE(run.window.goEnabled);
}

std::string rowName(const ::testing::TestParamInfo<FaultRow>& row) {
  return row.param.name;
}

INSTANTIATE_TEST_SUITE_P(EveryFault, FaultInjection, ::testing::ValuesIn(kRows), rowName);

}  // namespace
}  // namespace quorin
