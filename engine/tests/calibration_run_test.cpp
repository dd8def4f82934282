/*
 * Tests GoButtonClick, the whole calibration run, against a ScriptedDeviceLibrary, a
 * RecordingWindow and a ManualClock, and then the PacedWait it uses between channels. A run finds
 * the reference and target boards by product ID and reads the range and ground offset from the
 * window. It then configures both boards, loads 1-to-1 tables into the selected channels with a
 * paced wait after each, and checks one flash word. Next it reads the reference at low and high
 * codes, or at every code of a measured curve, writes one Cal file per selected channel and
 * uploads them. The fixture holds the collaborators: each test sets their inputs, calls go() and
 * checks the log lines, the library's recorded calls, the files in the scratch directory and the
 * RunResult.
 */
#include "engine/calibration_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/errors.h"
#include "engine/testing/manual_clock.h"
#include "engine/testing/recording_window.h"
#include "engine/testing/scratch_dir.h"
#include "engine/testing/scripted_device_library.h"
#include "engine/tests/same_text.h"

namespace quorin {
namespace {

using testing::calFileText;
using testing::ManualClock;
using testing::readFile;
using testing::RecordingWindow;
using testing::SameText;
using testing::ScratchDir;
using testing::ScriptedDeviceLibrary;
using Lines = std::vector<std::string>;

const std::string kTab = "\t";

// Joins count copies of value with tabs and no trailing tab, the shape of a reference line with
// one field per target channel; a count of 0 gives an empty string.
std::string repeatJoined(const std::string& value, int count) {
  std::string line;
  for (int k = 0; k < count; ++k) line += (k ? kTab : "") + value;
  return line;
}

// A fresh fixture is built for each test. Tests that run several cases reset window, library or
// result themselves between calls to go().
class GoButtonClickTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  ScriptedDeviceLibrary library;
  RecordingWindow window;
  ManualClock clock;
  ProgramState state;
  RunResult result;
  CurveMeasurement measurement;  // the design's two points unless a test asks for more

  // Both values are 10,000, so each counter read moves exactly one millisecond. The default boards
  // are a reference at index 0 and a 16-channel target with A/D inputs at index 1.
  GoButtonClickTest() {
    state.TicksPerMs = 10'000;
    clock.stepPerCounterRead = 10'000;  // one pump per wait of 0 ms
    library.boards = {{0, 0x8040}, {1, 0x8060}};
  }

  // Services are built on each call, so a test may change measurement between runs. The result is
  // stored before its error is rethrown, which lets tests that catch the exception still inspect
  // the outcome, message and files.
  void go() {
    RunServices services{library, window, clock};
    services.measurement = measurement;
    result = GoButtonClick(state, services);
    if (result.error) std::rethrow_exception(result.error);
  }

  // The log from the first line equal to `first`, `count` lines long.
  Lines logFrom(const std::string& first, std::size_t count) const {
    for (std::size_t i = 0; i < window.log.size(); ++i) {
      if (window.log[i] == first) {
        return Lines(window.log.begin() + static_cast<std::ptrdiff_t>(i),
                     window.log.begin() +
                         static_cast<std::ptrdiff_t>(std::min(i + count, window.log.size())));
      }
    }
    return {};
  }

  bool logged(const std::string& line) const {
    return std::find(window.log.begin(), window.log.end(), line) != window.log.end();
  }

  Lines callsStartingWith(const std::string& prefix) const {
    Lines found;
    for (const auto& call : library.calls) {
      // rfind with a start position of 0 can match only at the start, so this is a prefix test.
      if (call.rfind(prefix, 0) == 0) found.push_back(call);
    }
    return found;
  }

  // Expects the run to end with an error of class E and this message, with Go
  // enabled again and the window left as the entry set it.
  template <typename E>
  void expectErrorEnd(const std::string& message) {
    try {
      go();
      ADD_FAILURE() << "the run ended without an error";
    } catch (const E& error) {
      EXPECT_EQ(error.what(), message);
    }
    EXPECT_TRUE(window.goEnabled);
    EXPECT_TRUE(window.bottomStripCollapsed);
    EXPECT_FALSE(window.adOn);
    EXPECT_EQ(window.dacCaptions, (std::array<std::string, 3>{"1/10", "Mid", "9/10"}));
    EXPECT_EQ(window.beeps, 0);
    EXPECT_FALSE(result.completed());
  }
};

TEST_F(GoButtonClickTest, AnExactSixteenChannelTargetGivesTheWholeLogAndIdentityTables) {
  // (8.75 / 20 + 0.5) * 65536 = 61440 and -8.75 V gives 4096, so the two readings are 1000.0000
  // and F000.0000: hexadecimal counts with four hexadecimal fraction digits. The elapsed-time
  // lines read .000 because nothing moves the tick count in this test.
  window.range = 3;  // ±10V: the perfect target reads -8.75 V and +8.75 V
  go();

  Lines expected = {"Configuring, 16ch...", "ADC_SetConfig: OK", "ADC_SetCal: OK",
                    "DACSetBoardRange: OK", "Loading 1-to-1..."};
  for (int ch = 0; ch < 16; ++ch)
    expected.push_back("DACSetChannelCal(" + std::to_string(ch) + "): OK");
  expected.insert(expected.end(),
                  {"(.000sec)", "Checking one word...", "KORVAX_FlashRead: OK", "Taking data...",
                   "DACMultiDirect: OK", "ADC_GetScanV: OK",
                   "Low reference values:", repeatJoined("1000.0000", 16), "DACMultiDirect: OK",
                   "ADC_GetScanV: OK", "High reference values:", repeatJoined("F000.0000", 16),
                   "Saving cal files...", "Uploading cal files..."});
  for (int ch = 0; ch < 16; ++ch)
    expected.push_back("DACSetChannelCal(" + std::to_string(ch) + "): OK");
  expected.insert(expected.end(), {"(.000sec)", "Done."});
  EXPECT_EQ(window.log, expected);

  const std::string identity = calFileText([](unsigned i) { return i; });
  for (int ch = 0; ch < 16; ++ch) EXPECT_TRUE(SameText(readFile(CalFileName(ch)), identity)) << ch;
  EXPECT_EQ(window.dacCaptions, (std::array<std::string, 3>{"-8V", "0V", "8V"}));
  EXPECT_TRUE(result.completed());
}

// The target 0x8066 has four channels, so there are four loads and four uploads, each naming board
// 7; DACMultiDirect gets the code and the channel count. The scans name board 3, and the range
// index 0 goes to DACSetBoardRange.
TEST_F(GoButtonClickTest, TheDevicesAreCalledInOrderWithTheRunsArguments) {
  library.boards = {{3, 0x8040}, {7, 0x8066}};
  window.range = 0;
  go();
  const Lines expected = {
      "ADC_SetConfig(3)",
      "ADC_SetCal(3,:AUTO:)",
      "DACSetBoardRange(7,0)",
      "DACSetChannelCal(7,0,:1TO1:)",
      "DACSetChannelCal(7,1,:1TO1:)",
      "DACSetChannelCal(7,2,:1TO1:)",
      "DACSetChannelCal(7,3,:1TO1:)",
      "KORVAX_FlashRead(7,0x15554,2)",
      "DACMultiDirect(7,4096,4)",
      "ADC_GetScanV(3)",
      "DACMultiDirect(7,61440,4)",
      "ADC_GetScanV(3)",
      "DACSetChannelCal(7,0,Cal0.txt)",
      "DACSetChannelCal(7,1,Cal1.txt)",
      "DACSetChannelCal(7,2,Cal2.txt)",
      "DACSetChannelCal(7,3,Cal3.txt)",
  };
  EXPECT_EQ(library.calls, expected);
  // Sleeps of 1 ms after the configuration, the range and each setting of the outputs.
  EXPECT_EQ(clock.sleeps, (std::vector<std::uint32_t>{1, 1, 1, 1}));
  // Every file is written before the first upload.
  ASSERT_EQ(library.filesAtUpload.size(), 4u);
  // At the first upload all four files already exist, so every save comes before any upload.
  EXPECT_EQ(library.filesAtUpload.front().size(), 4u);
}

TEST_F(GoButtonClickTest, DiscoveryReportsWhatIsMissingAndAborts) {
  struct Case {
    std::map<std::uint32_t, std::uint32_t> boards;
    Lines log;
    BoardSelection found;
  };
  // Index -1 marks a board that was not found. Without a target the channel count is unknown too,
  // which adds the internal-error line; a lone target at 0x8061 still gives 16 channels, so its
  // case logs only the missing reference.
  const Case cases[] = {
      {{},
       {"Failed to find a Tarvel board.", "Failed to find a Drevon board.",
        "Internal error: Unknown Drevon channels.", "Aborted."},
       {-1, -1, -1}},
      {{{4, 0x805F}},
       {"Failed to find a Drevon board.", "Internal error: Unknown Drevon channels.", "Aborted."},
       {4, -1, -1}},
      {{{9, 0x8061}}, {"Failed to find a Tarvel board.", "Aborted."}, {-1, 9, 16}},
      // Neither kind: just outside both ranges of product IDs.
      {{{0, 0x803F}, {1, 0x8080}},
       {"Failed to find a Tarvel board.", "Failed to find a Drevon board.",
        "Internal error: Unknown Drevon channels.", "Aborted."},
       {-1, -1, -1}},
  };
  for (const auto& c : cases) {
    // The fixture is shared across cases, so the library and window are replaced before each run;
    // state keeps only what discovery overwrites.
    library = ScriptedDeviceLibrary{};
    library.boards = c.boards;
    window = RecordingWindow{};
    go();
    EXPECT_EQ(window.log, c.log);
    EXPECT_EQ(state.boards.AIDevice, c.found.AIDevice);
    EXPECT_EQ(state.boards.AODevice, c.found.AODevice);
    EXPECT_EQ(state.boards.AOChannels, c.found.AOChannels);
    EXPECT_TRUE(library.calls.empty()) << "nothing is configured";
    EXPECT_TRUE(window.goEnabled);
    EXPECT_TRUE(window.bottomStripCollapsed);
  }
}

// With two boards of a kind, the higher index wins: reference 31 over 8, and target 5 (0x8067,
// four channels) over 2. Finding index 31 shows discovery asks at least that far.
TEST_F(GoButtonClickTest, DiscoveryAsksAllIndicesAndTheHighestOfAKindWins) {
  library.boards = {{2, 0x8060}, {5, 0x8067}, {8, 0x8041}, {31, 0x8042}};
  go();
  EXPECT_EQ(state.boards.AIDevice, 31);
  EXPECT_EQ(state.boards.AODevice, 5);
  EXPECT_EQ(state.boards.AOChannels, 4);
  EXPECT_TRUE(window.log.size() > 1 && window.log.front() == "Configuring, 4ch...");
  EXPECT_FALSE(window.targetAdPanelVisible);  // 0x8067 has no A/D inputs
}

// The table pins how each product ID maps to a channel count and the presence of A/D inputs. The
// first log line carries the count, and the A/D panel's visibility follows the inputs.
TEST_F(GoButtonClickTest, TargetIdsDecodeToChannelCountAndAdInputs) {
  struct Case {
    std::uint32_t id;
    std::int32_t channels;
    bool hasAd;
  };
  const Case cases[] = {{0x8060, 16, true}, {0x8061, 16, false}, {0x8062, 12, true},
                        {0x8064, 8, true},  {0x8066, 4, true},   {0x807F, 4, false},
                        {0x807D, 8, false}};
  for (const auto& c : cases) {
    library.boards = {{0, 0x8040}, {1, c.id}};
    window = RecordingWindow{};
    go();
    EXPECT_EQ(state.boards.AOChannels, c.channels) << std::hex << c.id;
    EXPECT_EQ(window.targetAdPanelVisible, c.hasAd) << std::hex << c.id;
    EXPECT_EQ(window.log.front(), "Configuring, " + std::to_string(c.channels) + "ch...");
  }
}

TEST_F(GoButtonClickTest, EachRangeSetsBothBoardsTheScaleAndTheCaptions) {
  struct Case {
    int index;
    std::uint8_t adcCode;
    std::int32_t span;
    double offset;
    std::array<std::string, 3> captions;
  };
  // The captions sit at 1/10, 1/2 and 9/10 of the span, less the offset times the span. For index
  // 3: (0.1 - 0.5) * 20 = -8 V, 0 V and 8 V.
  const Case cases[] = {{0, 2, 5, 0.0, {"0.5V", "2.5V", "4.5V"}},
                        {1, 3, 10, 0.5, {"-4V", "0V", "4V"}},
                        {2, 0, 10, 0.0, {"1V", "5V", "9V"}},
                        {3, 1, 20, 0.5, {"-8V", "0V", "8V"}}};
  for (const auto& c : cases) {
    library.calls.clear();
    window = RecordingWindow{};
    window.range = c.index;
    state.ADCConfig[16] = 0x5A;  // never written by a run
    go();
    EXPECT_EQ(callsStartingWith("DACSetBoardRange"),
              Lines{"DACSetBoardRange(1," + std::to_string(c.index) + ")"});
    // Expected configuration: the range's code in each of the first 16 bytes, byte 16 as the state
    // held it, and bytes 17 to 20 fixed; 21 bytes are sent.
    std::array<std::uint8_t, kAdcConfigSize> config{};
    config.fill(c.adcCode);
    config[16] = 0x5A;
    config[17] = 0x15;
    config[18] = 0xF0;
    config[19] = 0xFF;
    config[20] = 0x00;
    EXPECT_EQ(library.lastConfig, config);
    EXPECT_EQ(library.lastConfigSize, 21u);
    EXPECT_EQ(state.range.RangeSpan, c.span);
    EXPECT_EQ(state.range.RangeOffset, c.offset);
    EXPECT_EQ(window.dacCaptions, c.captions);
    // A perfect target is exact on every range.
    EXPECT_EQ(logFrom("Low reference values:", 2)[1], repeatJoined("1000.0000", 16));
    EXPECT_EQ(logFrom("High reference values:", 2)[1], repeatJoined("F000.0000", 16));
  }
}

TEST_F(GoButtonClickTest, NoRangeChosenEndsSilentlyAfterDiscovery) {
  // -1 and 4 lie outside the four ranges. Discovery still runs, and the target is found at 1, but
  // nothing is logged or configured and the run does not complete.
  for (const int index : {-1, 4}) {
    window = RecordingWindow{};
    window.range = index;
    go();
    EXPECT_TRUE(window.log.empty());
    EXPECT_TRUE(library.calls.empty());
    EXPECT_EQ(state.boards.AODevice, 1);
    EXPECT_TRUE(window.goEnabled);
    EXPECT_TRUE(window.bottomStripCollapsed);
    EXPECT_FALSE(result.completed());
  }
}

TEST_F(GoButtonClickTest, TheGroundOffsetIsReadWithTheLocaleSeparatorIntoCounts) {
  struct Case {
    const char* text;
    char separator;
    int range;
    double counts;
  };
  // Counts are volts / span * 65536, read with the window's decimal separator and with surrounding
  // spaces allowed. For example, 0.01 V on ±10 V gives 32.768 counts, the last check below, and
  // -0.05 V on 0-5 V gives -655.36.
  const Case cases[] = {{".000", '.', 1, 0.0},
                        {"0.01", '.', 3, 0.01 / 20 * 65536},
                        {"0,01", ',', 3, 0.01 / 20 * 65536},
                        {" -0.05 ", '.', 0, -0.05 / 5 * 65536}};
  for (const auto& c : cases) {
    window = RecordingWindow{};
    window.offset = c.text;
    window.separator = c.separator;
    window.range = c.range;
    go();
    EXPECT_DOUBLE_EQ(state.range.GroundOffsetCounts, c.counts) << c.text;
    EXPECT_TRUE(result.completed());
  }
  EXPECT_DOUBLE_EQ(0.01 / 20 * 65536, 32.768);
}

// Each expectErrorEnd reruns the whole run on the same fixture. 1e400 is beyond a double, and
// "0.01" fails when the separator is a comma.
TEST_F(GoButtonClickTest, AnOffsetThatDoesNotConvertEndsTheRunBeforeAnythingIsConfigured) {
  window.offset = "abc";
  expectErrorEnd<ConvertError>("'abc' is not a valid floating point value");
  EXPECT_TRUE(window.log.empty());
  EXPECT_TRUE(library.calls.empty());

  window.offset = "1e400";
  expectErrorEnd<ConvertError>("'1e400' is not a valid floating point value");

  window.offset = "0.01";
  window.separator = ',';
  expectErrorEnd<ConvertError>("'0.01' is not a valid floating point value");
}

// 1e305 / 5 * 65536 is about 1.3e309, past the largest double, so converting the offset to counts
// overflows before any board is touched.
TEST_F(GoButtonClickTest, AnOffsetTooLargeForCountsIsAnArithmeticError) {
  window.offset = "1e305";
  window.range = 0;
  expectErrorEnd<ArithmeticError>("Floating point overflow in the ground offset");
  EXPECT_TRUE(window.log.empty());
  EXPECT_TRUE(library.calls.empty());
}

TEST_F(GoButtonClickTest, IdentityTablesAndWaitsOnlyForSelectedChannelsOfTheTarget) {
  // Only the target's four channels count, whatever the 16 boxes say.
  library.boards = {{0, 0x8040}, {1, 0x8066}};  // 4 channels; all 16 boxes ticked
  std::vector<std::string> events;
  window.onPump = [&] { events.push_back("pump"); };
  // With no delay, each paced wait ends after one pump, since each counter read moves a whole
  // millisecond.
  state.InterChannelDelay = 0;
  go();
  Lines loads;
  for (const auto& call : library.calls) {
    if (call.find(":1TO1:") != std::string::npos) loads.push_back(call);
  }
  EXPECT_EQ(loads, (Lines{"DACSetChannelCal(1,0,:1TO1:)", "DACSetChannelCal(1,1,:1TO1:)",
                          "DACSetChannelCal(1,2,:1TO1:)", "DACSetChannelCal(1,3,:1TO1:)"}));
  EXPECT_EQ(window.pumps, 1 + 4);  // the entry's, then one per wait of 0 ms
  EXPECT_EQ(logFrom("Loading 1-to-1...", 6),
            (Lines{"Loading 1-to-1...", "DACSetChannelCal(0): OK", "DACSetChannelCal(1): OK",
                   "DACSetChannelCal(2): OK", "DACSetChannelCal(3): OK", "(.000sec)"}));
}

TEST_F(GoButtonClickTest, UnselectedChannelsGetNoLoadNoWaitNoFileAndNoUpload) {
  // Only channels 2 and 9 are ticked, so only they get a load, a wait, a file and an upload.
  window.channels.fill(false);
  window.channels[2] = true;
  window.channels[9] = true;
  go();
  EXPECT_EQ(callsStartingWith("DACSetChannelCal"),
            (Lines{"DACSetChannelCal(1,2,:1TO1:)", "DACSetChannelCal(1,9,:1TO1:)",
                   "DACSetChannelCal(1,2,Cal2.txt)", "DACSetChannelCal(1,9,Cal9.txt)"}));
  EXPECT_EQ(window.pumps, 1 + 2);
  EXPECT_EQ(dir.names(), (std::set<std::string>{"Cal2.txt", "Cal9.txt"}));
}

// With nothing selected the readings are still taken and logged, but no file is written and
// nothing is uploaded. The run still ends with Done. and one beep.
TEST_F(GoButtonClickTest, WithNoChannelSelectedTheRunStillCompletes) {
  window.channels.fill(false);
  go();
  EXPECT_EQ(window.pumps, 1);
  EXPECT_EQ(logFrom("Loading 1-to-1...", 2), (Lines{"Loading 1-to-1...", "(.000sec)"}));
  EXPECT_EQ(logFrom("Saving cal files...", 4),
            (Lines{"Saving cal files...", "Uploading cal files...", "(.000sec)", "Done."}));
  EXPECT_TRUE(logged("Low reference values:"));
  EXPECT_TRUE(dir.names().empty());
  EXPECT_TRUE(library.filesAtUpload.empty());
  EXPECT_EQ(window.beeps, 1);
}

TEST_F(GoButtonClickTest, ADelayChangedDuringAWaitAppliesToThatWaitAndTheLaterOnes) {
  // The wait reads the delay from state on each turn, so a change made during a pump applies at
  // once. With 1 ms per counter read, a 3 ms wait ends at the fourth reading, the first strictly
  // past the target, which gives four pumps per wait and 1 + 4 * 4 in all.
  library.boards = {{0, 0x8040}, {1, 0x8066}};
  // During the first wait's first pump the operator sets a delay of 3 ms:
  // that wait and every later one then take four turns of 1 ms of counter.
  window.onPump = [&] {
    // Pump 1 is the entry's, so pump 2 is the first turn of the first wait.
    if (window.pumps == 2) state.InterChannelDelay = 3;
  };
  go();
  EXPECT_EQ(window.pumps, 1 + 4 * 4);
  EXPECT_TRUE(clock.sleeps.size() == 4) << "the waits never sleep";
}

// The ticks start 512 below 2^32, so the first wait's 1004 ms wraps the count. The four waits
// still log 4016 ms, because the 32-bit unsigned difference ignores the wrap.
TEST_F(GoButtonClickTest, ElapsedTimesAreUnsignedDifferencesAcrossAWrapOfTheTickCount) {
  library.boards = {{0, 0x8040}, {1, 0x8066}};
  clock.ticks = 0xFFFFFE00u;
  window.onPump = [&] { clock.ticks += 1004; };  // each wait takes 1.004 s
  go();
  EXPECT_EQ(logFrom("DACSetChannelCal(3): OK", 2)[1], "(4.016sec)");
}

TEST_F(GoButtonClickTest, TheFlashWordCheckReportsSizeOrWordButGoesOn) {
  struct Case {
    std::uint32_t size;
    std::uint16_t word;
    std::string line;  // empty: no line
  };
  // A wrong byte count is reported first, then a word other than AAAA. Either way the run goes on
  // to take data.
  const Case cases[] = {{0, 0xAAAA, "Readback size error, 0 vs 2"},
                        {4, 0x1234, "Readback size error, 4 vs 2"},
                        {2, 0x1234, "Mismatch on cal readback, AAAA<>1234."},
                        {2, 0x0000, "Mismatch on cal readback, AAAA<>0000."},
                        {2, 0xAAAA, ""}};
  for (const auto& c : cases) {
    window = RecordingWindow{};
    library.flashBytesRead = c.size;
    library.flashWord = c.word;
    // A non-zero status is only logged as Error 7; it does not stop the run.
    library.statuses["KORVAX_FlashRead"] = 7;
    go();
    const Lines lines = logFrom("KORVAX_FlashRead: Error 7", 2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], c.line.empty() ? "Taking data..." : c.line);
    EXPECT_TRUE(result.completed());
  }
}

// On ±5 V, channel ch reads 0.0001 * ch V off, which is 0.65536 * ch counts. Channel 1 then reads
// 4096.65536, and 0.65536 * 65536 = 42949.7 rounds to the fraction A7C6. Every target channel is
// listed, though only channel 0 is selected.
TEST_F(GoButtonClickTest, ReferenceLinesListEveryTargetChannelSeparatedByTabs) {
  library.boards = {{0, 0x8040}, {1, 0x8064}};  // 8 channels
  window.channels.fill(false);
  window.channels[0] = true;
  window.range = 1;
  library.volts = [](std::uint32_t ch, std::uint16_t code) {
    return code == 4096 ? -4.375 + 0.0001 * ch : 4.375 - 0.0001 * ch;
  };
  go();
  const Lines low = logFrom("Low reference values:", 2);
  ASSERT_EQ(low.size(), 2u);
  EXPECT_EQ(
      low[1],
      "1000.0000\t1000.A7C6\t1001.4F8B\t1001.F751\t1002.9F17\t1003.46DC\t1003.EEA2\t1004.9668");
  const Lines high = logFrom("High reference values:", 2);
  ASSERT_EQ(high.size(), 2u);
  EXPECT_EQ(std::count(high[1].begin(), high[1].end(), '\t'), 7);
  EXPECT_EQ(high[1].substr(0, 10), "F000.0000\t");
}

// The log shows what the failed scans left, zeros read as 0 V; no table is
// made of them.
TEST_F(GoButtonClickTest, AFailedScanIsLoggedAsZeroVoltsAndStopsTheRunBeforeAnyFile) {
  library.statuses["ADC_GetScanV"] = 3;
  library.boards = {{0, 0x8040}, {1, 0x8066}};
  window.channels.fill(false);
  window.channels[1] = true;
  window.offset = "0.01";  // a ground offset keeps 0 V at both points apart
  window.range = 1;
  expectErrorEnd<DeviceError>(
      "ADC_GetScanV failed (Error 3): no correction table was written; channel 1 now holds the "
      "1-to-1 table.");
  EXPECT_EQ(logFrom("Low reference values:", 2)[1], repeatJoined("8041.8937", 4));
  EXPECT_EQ(logFrom("High reference values:", 2)[1], repeatJoined("8000.0000", 4));
  EXPECT_EQ(window.log.back(), repeatJoined("8000.0000", 4));
  EXPECT_TRUE(dir.names().empty());
  EXPECT_TRUE(library.filesAtUpload.empty());
  EXPECT_EQ(result.outcome, RunOutcome::Stopped);
}

// Channel 3 reads 0 V at both codes, so its line has no slope. The run stops after both reference
// lines are logged and before any saving.
TEST_F(GoButtonClickTest, EqualReadingsOnASelectedChannelStopTheRunBeforeAnyFile) {
  window.range = 1;
  library.volts = [&](std::uint32_t ch, std::uint16_t code) {
    return ch == 3 ? 0.0 : library.perfectVolts(code);
  };
  expectErrorEnd<DivideByZeroError>("High and low readings were both 8000.0000 for channel 3.");
  EXPECT_TRUE(logged("High reference values:"));
  EXPECT_EQ(window.log.back().substr(0, 10), "F000.0000\t");
  EXPECT_FALSE(logged("Saving cal files..."));
  EXPECT_TRUE(dir.names().empty());
  EXPECT_TRUE(library.filesAtUpload.empty());
}

// 1.25 V on ±5 V is (0.125 + 0.5) * 65536 = 40960 = A000. Channel 3 is not selected, so the first
// selected channel with equal readings is 11, named B.
TEST_F(GoButtonClickTest, TheFirstSelectedChannelWithEqualReadingsIsNamedInHexadecimal) {
  window.range = 1;
  window.channels[3] = false;
  library.volts = [&](std::uint32_t ch, std::uint16_t code) {
    return ch == 3 || ch == 11 || ch == 12 ? 1.25 : library.perfectVolts(code);
  };
  expectErrorEnd<DivideByZeroError>("High and low readings were both A000.0000 for channel B.");
}

TEST_F(GoButtonClickTest, EqualReadingsOnAnUnselectedChannelAreOnlyLogged) {
  window.range = 1;
  window.channels[3] = false;
  library.volts = [&](std::uint32_t ch, std::uint16_t code) {
    return ch == 3 ? 0.0 : library.perfectVolts(code);
  };
  go();
  const std::string low = logFrom("Low reference values:", 2)[1];
  // Each field is nine characters and a tab, so channel 3's field starts at 30.
  EXPECT_EQ(low.substr(3 * 10, 10), "8000.0000\t");  // channel 3 is listed all the same
  EXPECT_TRUE(result.completed());
  EXPECT_FALSE(dir.names().count("Cal3.txt"));
  EXPECT_TRUE(callsStartingWith("DACSetChannelCal(1,3,Cal").empty());
}

// A ground offset keeps equal volts apart (it enters the low point only), so
// an unconnected channel would get a steep falling table from clamp to clamp;
// its span gives it away and the run stops before any file.
TEST_F(GoButtonClickTest, AGroundOffsetOnAnUnconnectedChannelStopsOnItsSpan) {
  window.range = 1;
  window.offset = "0.01";
  library.volts = [&](std::uint32_t ch, std::uint16_t code) {
    return ch == 3 ? 0.0 : library.perfectVolts(code);
  };
  expectErrorEnd<ReadingsError>(
      "Channel 3 moved -65.536 counts between codes 4096 and 61440 (hexadecimal counts: low "
      "8041.8937, high "
      "8000.0000), not 57344 within 10 %: no correction table was written; channels 0-15 now "
      "hold the 1-to-1 table.");
  EXPECT_TRUE(dir.names().empty());
}

// Readings within one count of either end of the scale were clipped by the
// reference; a span more than a tenth away from 57,344 counts is no output a
// table can correct. Both stop the run, at the first selected channel.
TEST_F(GoButtonClickTest, ReadingsNoWorkingChannelGivesStopTheRun) {
  struct Case {
    const char* name;
    double lowVolts;   // channel 2 at code 4096, on the ±5 V range
    double highVolts;  // at code 61440
    bool stops;
  };
  // -4.375 V and 4.375 V are exactly codes 4096 and 61440 on ±5 V, and count is one count in
  // volts.
  const double low = -4.375;  // exact code 4096
  const double high = 4.375;  // exact code 61440
  const double count = 10.0 / 65536;
  // 5 - count reads 65535 counts, within one count of the top, so the run stops; 1.01 counts away
  // it goes on. A span of 8.75 V is 57344 counts, and the long cases spread the excess evenly over
  // both ends.
  const Case cases[] = {
      {"high one count below the top", low, 5 - count, true},
      {"high just inside the top", low, 5 - 1.01 * count, false},
      {"low one count above the bottom", -5 + count, high, true},
      {"low just inside the bottom", -5 + 1.01 * count, high, false},
      {"span 9.9 % short", low, high - 0.099 * 8.75, false},
      {"span 10.1 % short", low, high - 0.101 * 8.75, true},
      {"span 9.9 % long", low - 0.099 * 8.75 / 2, high + 0.099 * 8.75 / 2, false},
      {"span 10.1 % long", low - 0.101 * 8.75 / 2, high + 0.101 * 8.75 / 2, true},
      {"backwards", high, low, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window = RecordingWindow{};
    // The lambda captures c by reference, so each case's readings apply only while that case runs.
    library.volts = [&](std::uint32_t ch, std::uint16_t code) {
      if (ch != 2) return library.perfectVolts(code);
      return code == kLowCode ? c.lowVolts : c.highVolts;
    };
    try {
      go();
    } catch (const ReadingsError&) {
    }
    EXPECT_EQ(result.outcome, c.stops ? RunOutcome::Stopped : RunOutcome::Completed)
        << result.message;
    if (c.stops) {
      EXPECT_EQ(result.message.rfind("Channel 2 ", 0), 0u) << result.message;
      EXPECT_FALSE(result.files[2]);
    }
  }
}

// A NaN reading is treated as the equal-readings stop and is named NAN; it also appears as NAN in
// channel 5's field of the high line.
TEST_F(GoButtonClickTest, ANotANumberOnASelectedChannelIsTheEqualReadingsStop) {
  window.range = 1;
  library.volts = [&](std::uint32_t ch, std::uint16_t code) {
    return ch == 5 && code == 61440 ? std::numeric_limits<double>::quiet_NaN()
                                    : library.perfectVolts(code);
  };
  expectErrorEnd<DivideByZeroError>("High and low readings were both NAN for channel 5.");
  EXPECT_EQ(logFrom("High reference values:", 2)[1].substr(5 * 10, 4), "NAN\t");
}

// Channels 5 and 6 are not selected, so their NaN and infinite readings only go to the log. The 14
// selected channels each get a file.
TEST_F(GoButtonClickTest, NonFiniteReadingsOnUnselectedChannelsDoNotStopTheRun) {
  window.channels[5] = false;
  window.channels[6] = false;
  library.volts = [&](std::uint32_t ch, std::uint16_t code) {
    if (ch == 5) return std::numeric_limits<double>::quiet_NaN();
    if (ch == 6) return code == 4096 ? 1e308 : std::numeric_limits<double>::infinity();
    return library.perfectVolts(code);
  };
  go();
  EXPECT_TRUE(result.completed());
  EXPECT_EQ(dir.names().size(), 14u);
}

TEST_F(GoButtonClickTest, AnInfiniteOrOverflowingReadingOnASelectedChannelIsAnArithmeticError) {
  // Infinity, or 1e308 V, which gives counts past a double, at code 4096 on selected channel 2
  // both end the run with ArithmeticError. The volts variable is captured by reference and holds
  // its value for each iteration.
  for (const double volts : {std::numeric_limits<double>::infinity(), 1e308}) {
    window = RecordingWindow{};
    library.volts = [&](std::uint32_t ch, std::uint16_t code) {
      return ch == 2 && code == 4096 ? volts : library.perfectVolts(code);
    };
    expectErrorEnd<ArithmeticError>("Floating point overflow in the readings of channel 2");
    // Both reference lines are logged first, with the value as it came out.
    EXPECT_EQ(logFrom("Low reference values:", 2)[1].substr(2 * 10, 4), "INF\t");
    EXPECT_TRUE(logged("High reference values:"));
    EXPECT_FALSE(logged("Saving cal files..."));
    EXPECT_TRUE(dir.names().empty());
  }
}

TEST_F(GoButtonClickTest, AFailedFileWriteEndsTheRunWithLowerFilesWrittenAndNothingUploaded) {
  int files = 0;
  // The third file's write reports one byte short, so Cal0 and Cal1 are written, Cal2 fails and no
  // later channel is saved.
  const RawWrite failOnThird = [&](int fd, const char* data, std::size_t size) -> std::int64_t {
    if (++files == 3) return static_cast<std::int64_t>(size) - 1;
    return testing::systemWrite(fd, data, size);
  };
  testing::writeFile("Cal2.txt", "an earlier table");
  try {
    // The fourth member of RunServices replaces the system write for every file the run saves.
    result = GoButtonClick(state, RunServices{library, window, clock, failOnThird});
    if (result.error) std::rethrow_exception(result.error);
    ADD_FAILURE() << "no error";
  } catch (const FileError& error) {
    EXPECT_STREQ(error.what(), "Stream write error");
  }
  EXPECT_TRUE(window.goEnabled);
  EXPECT_TRUE(window.bottomStripCollapsed);
  EXPECT_EQ(window.log.back(), "Saving cal files...");
  EXPECT_EQ(dir.names(), (std::set<std::string>{"Cal0.txt", "Cal1.txt", "Cal2.txt"}));
  EXPECT_EQ(readFile("Cal2.txt"), "an earlier table");
  EXPECT_TRUE(library.filesAtUpload.empty());
  // The result, which the report and the record are made from, names only
  // the files this run wrote.
  EXPECT_EQ(result.files[0], "Cal0.txt");
  EXPECT_EQ(result.files[1], "Cal1.txt");
  for (std::size_t ch = 2; ch < result.files.size(); ++ch) {
    EXPECT_FALSE(result.files[ch]) << "channel " << ch;
  }
}

// The other channels are still uploaded; the run then ends with an error that
// names the channel, in place of "Done." and the beep.
TEST_F(GoButtonClickTest, AFailedUploadDoesNotHoldUpTheOthersAndEndsTheRunWithAnError) {
  // Channels 2 and 9 fail to load. Every channel is still tried, and the message quotes the first
  // failure's log line.
  library.uploadStatuses[2] = 5;
  library.uploadStatuses[9] = 7;
  expectErrorEnd<DeviceError>(
      "The correction tables did not load into channels 2, 9 (DACSetChannelCal(2): Error 5): they "
      "hold the 1-to-1 table; the other channels hold their new tables.");
  EXPECT_EQ(logFrom("Uploading cal files...", 4),
            (Lines{"Uploading cal files...", "DACSetChannelCal(0): OK", "DACSetChannelCal(1): OK",
                   "DACSetChannelCal(2): Error 5"}));
  // All 16 files exist at the uploads, and channel 2's file is still named in the result because
  // it was written.
  EXPECT_EQ(library.filesAtUpload.size(), 16u);
  EXPECT_EQ(window.log.back(), "(.000sec)");
  EXPECT_EQ(result.outcome, RunOutcome::UploadsFailed);
  EXPECT_EQ(result.uploadStatuses[2], Status{5});
  EXPECT_EQ(result.uploadStatuses[3], Status{0});
  EXPECT_EQ(result.files[2], "Cal2.txt");
}

TEST_F(GoButtonClickTest, EntryAndFinishChangeTheWindowInOrder) {
  window.adOn = true;
  go();
  // adDisplayOff appears only because the A/D display was on at entry; the second run starts with
  // it off and has no such call.
  EXPECT_EQ(window.calls,
            (Lines{"adDisplayOff", "goDisabled", "collapseBottomStrip", "clearLog", "adDisplayOn",
                   "clearTargetAdLabel", "targetAdPanelShown", "restoreBottomStrip",
                   "setDacButtonCaptions", "beep", "goEnabled"}));

  library.boards = {{0, 0x8040}, {1, 0x8061}};  // no A/D inputs on the target
  window = RecordingWindow{};
  window.targetAdPanelVisible = true;
  go();
  EXPECT_EQ(window.calls, (Lines{"goDisabled", "collapseBottomStrip", "clearLog", "adDisplayOn",
                                 "clearTargetAdLabel", "targetAdPanelHidden", "restoreBottomStrip",
                                 "setDacButtonCaptions", "beep", "goEnabled"}));
  EXPECT_FALSE(window.targetAdPanelVisible);
}

// A range of -1 ends the run after discovery, so the one pump checked is the entry's, which must
// come after the log is cleared and Go is disabled.
TEST_F(GoButtonClickTest, TheEntryPumpComesAfterTheLogIsCleared) {
  window.log = {"an old line"};
  bool clearedAtPump = false;
  window.onPump = [&] {
    if (window.pumps == 1) clearedAtPump = window.log.empty() && !window.goEnabled;
  };
  window.range = -1;
  go();
  EXPECT_TRUE(clearedAtPump);
}

TEST_F(GoButtonClickTest, TheRecordHoldsSelectionReadingsFilesAndUploads) {
  window.channels[4] = false;
  library.boards = {{0, 0x8040}, {1, 0x8064}};
  library.volts = [&](std::uint32_t ch, std::uint16_t code) {
    // On ±5 V, 0.001 * ch V is 0.0065536 * ch counts, so channel 7 moves 0.007 / 10 * 65536 at
    // both points.
    return library.perfectVolts(code) + 0.001 * ch;
  };
  go();
  EXPECT_TRUE(result.readingsTaken);
  EXPECT_FALSE(result.ChannelSelected[4]);
  EXPECT_TRUE(result.ChannelSelected[5]);
  EXPECT_DOUBLE_EQ(result.LowCounts[7], 4096 + 0.007 / 10 * 65536);
  EXPECT_DOUBLE_EQ(result.HighCounts[7], 61440 + 0.007 / 10 * 65536);
  EXPECT_EQ(result.files[3], "Cal3.txt");
  EXPECT_FALSE(result.files[4].has_value());
  // Channel 8 is past the four channels... of this target's eight channels it is the ninth index,
  // so it has no file; channel 4 has none because it is not selected.
  EXPECT_FALSE(result.files[8].has_value());  // beyond the target's channels
  EXPECT_EQ(result.uploadStatuses[7], Status{0});
}

// --- Tables from a measured curve -------------------------------------------

// Volts on the ±5 V range for `counts`: (V / 10 + 0.5) x 65536 = counts.
double voltsAt(double counts) {
  return (counts / 65536.0 - 0.5) * 10.0;
}

// Every code of the curve, each read with its scans averaged, the ground
// offset in every reading; each table the inverse of its channel's curve.
TEST_F(GoButtonClickTest, ACurveRunMeasuresEveryCodeAveragesItsScansAndInvertsTheCurve) {
  library.boards = {{0, 0x8040}, {1, 0x8066}};  // 4 channels
  window.range = 1;
  window.offset = "0.001";  // 6.5536 counts
  measurement = {.points = 5, .scans = 3, .maxDriftCounts = std::nullopt};
  // Channel 1 is bowed by 20 counts at mid-scale; channel 2 reads 0.6 counts
  // off, alternately above and below and once on, at every code.
  int scan = 0;
  library.volts = [&](std::uint32_t ch, std::uint16_t code) {
    // A scan is counted when channel 0 is read, so all channels of one scan share a value of scan
    // % 3. The three scans at a code cover -0.6, 0 and +0.6, whose mean is exact.
    if (ch == 0) ++scan;
    const double u = code / 65535.0;
    // 80 * u * (1 - u) peaks at 20 counts at mid-scale and is 0 at both ends of the codes.
    if (ch == 1) return voltsAt(code + 80.0 * u * (1 - u));
    if (ch == 2) return voltsAt(code + 0.6 * (scan % 3 - 1));
    return library.perfectVolts(code);
  };
  go();
  ASSERT_TRUE(result.completed()) << result.message;

  const std::vector<std::uint16_t> codes = {4096, 18432, 32768, 47104, 61440};
  EXPECT_EQ(
      callsStartingWith("DACMultiDirect"),
      (Lines{"DACMultiDirect(1,4096,4)", "DACMultiDirect(1,18432,4)", "DACMultiDirect(1,32768,4)",
             "DACMultiDirect(1,47104,4)", "DACMultiDirect(1,61440,4)"}));
  EXPECT_EQ(callsStartingWith("ADC_GetScanV").size(), 15u);
  EXPECT_TRUE(logged("Measuring 5 codes from 4096 to 61440, 3 scans averaged at each..."));
  EXPECT_EQ(logFrom("Reference values at code 18432 (2 of 5):", 2).size(), 2u);
  EXPECT_FALSE(logged("Low reference values:"));

  const double offsetCounts = 0.001 / 10 * 65536;
  EXPECT_EQ(result.curveCodes, codes);
  std::vector<CurvePoint> bowed;
  for (std::size_t p = 0; p < codes.size(); ++p) {
    const double u = codes[p] / 65535.0;
    EXPECT_NEAR(result.curveCounts[1][p], codes[p] + 80.0 * u * (1 - u) + offsetCounts, 1e-6);
    EXPECT_NEAR(result.curveCounts[2][p], codes[p] + offsetCounts, 1e-6) << "the scans' mean";
    EXPECT_NEAR(result.curveCounts[3][p], codes[p] + offsetCounts, 1e-6);
    bowed.push_back({codes[p], result.curveCounts[1][p]});
  }
  // The design's low and high counts are the first and last points of the curve.
  EXPECT_EQ(result.LowCounts[1], result.curveCounts[1].front());
  EXPECT_EQ(result.HighCounts[1], result.curveCounts[1].back());
  EXPECT_TRUE(SameText(readFile("Cal1.txt"),
                       calFileText([&](unsigned i) { return CurveEntry(i, bowed); })));
}

// A curve point is judged as the two points of the design's run are, and
// the curve must rise from every point to the next: otherwise nothing is
// written, and the message names the channel and the codes.
TEST_F(GoButtonClickTest, ACurveThatCannotBeInvertedStopsTheRunNamingChannelAndCodes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::uint16_t code;  // where channel 3 reads `counts` instead of its code
    double counts;
    std::string message;
  };
  const std::string nothingWritten =
      ": no correction table was written; channels 0-15 now hold the 1-to-1 table.";
  // Channel 3 reads counts in place of its code at one point, with one scan. Reading 18000 (4650)
  // after 4800 falls, 32768 twice is flat, 0 is clipped, NaN overflows, and 65535 at the last
  // point is judged as the design's high point.
  const Case cases[] = {
      {.name = "falling back",
       .code = 32768,
       .counts = 18000,
       .message =
           "Channel 3 does not rise from code 18432 to code 32768 (hexadecimal counts: 4800.0000, "
           "4650.0000): its measured curve is not strictly monotone" +
           nothingWritten},
      {.name = "flat",
       .code = 47104,
       .counts = 32768,
       .message =
           "Channel 3 does not rise from code 32768 to code 47104 (hexadecimal counts: 8000.0000, "
           "8000.0000): its measured curve is not strictly monotone" +
           nothingWritten},
      {.name = "clipped at the bottom of the scale",
       .code = 18432,
       .counts = 0,
       .message = "Channel 3 read at the end of the reference's scale at code 18432 (hexadecimal "
                  "count: 0000.0000)" +
                  nothingWritten},
      {.name = "no number",
       .code = 32768,
       .counts = nan,
       .message = "Floating point overflow in the readings of channel 3 at code 32768"},
      {.name = "the last point, judged as the design's high point",
       .code = 61440,
       .counts = 65535,
       .message = "Channel 3 read at the end of the reference's scale (hexadecimal counts: low "
                  "1000.0000, high "
                  "FFFF.0000)" +
                  nothingWritten},
  };
  window.range = 1;
  measurement = {.points = 5, .scans = 1, .maxDriftCounts = std::nullopt};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window = RecordingWindow{};
    library.volts = [&](std::uint32_t ch, std::uint16_t code) {
      return ch == 3 && code == c.code ? voltsAt(c.counts) : library.perfectVolts(code);
    };
    try {
      go();
    } catch (const Error&) {
    }
    EXPECT_EQ(result.outcome, RunOutcome::Stopped);
    EXPECT_EQ(result.message, c.message);
    EXPECT_TRUE(dir.names().empty());
    EXPECT_FALSE(logged("Saving cal files..."));
  }
}

// The drift guard reads code 4096 again after the last code; a selected
// channel that moved more than allowed stops the run before writing, the one
// that moved most named. An unselected channel may drift.
TEST_F(GoButtonClickTest, AChannelThatDriftsDuringTheMeasurementStopsTheRun) {
  struct Case {
    const char* name;
    double channel6Drift;  // counts between the first and the second reading of code 4096
    double channel2Drift;  // channel 2 is not selected
    std::string message;   // empty: the run completes
  };
  const Case cases[] = {
      {.name = "within the limit", .channel6Drift = 0.9, .channel2Drift = 50, .message = ""},
      {.name = "beyond it",
       .channel6Drift = 3.2,
       .channel2Drift = 50,
       .message = "Still settling: channel 6 moved 3.2 counts during the measurement: no "
                  "correction table was written; channels 0-1, 3-15 now hold the 1-to-1 table."},
      {.name = "beyond it downwards",
       .channel6Drift = -1.25,
       .channel2Drift = 0,
       .message = "Still settling: channel 6 moved 1.2 counts during the measurement: no "
                  "correction table was written; channels 0-1, 3-15 now hold the 1-to-1 table."},
  };
  window.range = 1;
  // Two points and a limit of 1 count. lowReadings counts channel 0's reads of the low code, so
  // the second read of that code marks the drift guard's repeat.
  measurement = {.points = 2, .scans = 1, .maxDriftCounts = 1.0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window = RecordingWindow{};
    window.channels[2] = false;
    int lowReadings = 0;
    library.volts = [&](std::uint32_t ch, std::uint16_t code) {
      if (ch == 0 && code == kLowCode) ++lowReadings;
      const bool again = code == kLowCode && lowReadings > 1;
      // Only the repeated reading is moved: channel 6 by the case's drift. Channel 2, which is not
      // selected, moves by up to 50 counts without stopping the run.
      if (again && ch == 6) return voltsAt(code + c.channel6Drift);
      if (again && ch == 2) return voltsAt(code + c.channel2Drift);
      return library.perfectVolts(code);
    };
    try {
      go();
    } catch (const Error&) {
    }
    EXPECT_EQ(lowReadings, 2);
    EXPECT_TRUE(logged("Reference values at code 4096 again:"));
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(result.completed(), c.message.empty());
    ASSERT_TRUE(result.repeatedFirstCounts[6]);
    // The repeated reading is kept in the result whether or not the run stops.
    EXPECT_NEAR(*result.repeatedFirstCounts[6], kLowCode + c.channel6Drift, 1e-6);
    if (!c.message.empty()) {
      // The folder holds the files of the case that completed; this run wrote none.
      EXPECT_TRUE(std::none_of(result.files.begin(), result.files.end(),
                               [](const auto& file) { return file.has_value(); }));
    }
  }
}

// PacedWait on its own, driven turn by turn.
struct WaitCase {
  // ms is the delay, ticksPerMs the counter rate and start the counter's first value; pumps is how
  // many times the window is expected to be pumped.
  const char* what;
  std::int32_t ms;
  std::int64_t ticksPerMs;
  std::int64_t start;
  std::int64_t step;  // counter advance per read
  int pumps;
};

TEST(PacedWait, PumpsEveryTurnAndReturnsAtTheFirstReadingStrictlyPastTheTarget) {
  // The counts fit one pump per turn, each followed by a reading moved by step. For example, 2 ms
  // at 10 ticks/ms from 100 targets 120: readings 110, 120 and 130, and 120 is not past it, so
  // three pumps. 5 ms of 3579 ticks lands exactly on the target at the fifth step, so there are
  // six pumps. Even an already passed target costs one pump.
  const WaitCase cases[] = {
      {"0 ms returns once the counter has moved", 0, 10'000, 0, 1, 1},
      {"exactly at the target is not past it", 2, 10, 100, 10, 3},
      {"one tick past", 2, 10, 100, 7, 3},
      {"whole ticks per ms", 5, 3'579, 0, 3'579, 6},
      {"a negative delay is already past", -5, 10, 0, 0, 1},
      {"across the counter's wrap", 1, 10, std::numeric_limits<std::int64_t>::max() - 5, 4, 3},
  };
  for (const auto& c : cases) {
    ManualClock clock;
    RecordingWindow window;
    clock.counter = c.start;
    clock.stepPerCounterRead = c.step;
    PacedWait(c.ms, c.ticksPerMs, clock, window);
    EXPECT_EQ(window.pumps, c.pumps) << c.what;
    // A paced wait never sleeps; it only pumps the window and reads the counter.
    EXPECT_TRUE(clock.sleeps.empty()) << c.what;
  }
}

// Even a 0 ms wait needs the counter to move. Here it moves only at the fifth pump, so there are
// five pumps.
TEST(PacedWait, WithAStillCounterItKeepsPumpingUntilTheCounterMoves) {
  ManualClock clock;
  RecordingWindow window;
  window.onPump = [&] {
    if (window.pumps == 5) clock.counter += 1;
  };
  PacedWait(0, 10'000, clock, window);
  EXPECT_EQ(window.pumps, 5);
}

}  // namespace
}  // namespace quorin
