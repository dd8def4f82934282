/*
 * Tests quorin-cal's calibration run against a ScriptedDeviceLibrary and a ManualClock, checking
 * exit statuses, the log on standard output, the single reason on standard error, the files
 * written and the JSON report. Each fixture test parses its arguments through run, which hands
 * them to runCalibration along with the shared library, clock and streams. The fixture's out and
 * err keep whatever earlier runs in the same test wrote, unless a test clears them. The last two
 * tests call verificationTable and runQuorinCal directly, with no fixture.
 */
#include "cli/quorin_cal.h"
#include "record/verification.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "engine/shared_device_library.h"
#include "engine/testing/manual_clock.h"
#include "engine/testing/scratch_dir.h"
#include "engine/testing/scripted_device_library.h"
#include "engine/testing/small_disk.h"

namespace quorin::cli {
namespace {

using quorin::testing::ManualClock;
using quorin::testing::readFile;
using quorin::testing::ScratchDir;
using quorin::testing::ScriptedDeviceLibrary;

class QuorinCalOnScriptedBoards : public ::testing::Test {
 protected:
  ScratchDir dir;
  ScriptedDeviceLibrary library;
  ManualClock clock;
  std::ostringstream out;
  std::ostringstream err;

  QuorinCalOnScriptedBoards() {
    // The ExitStatusesTellEveryEndApart loop assigns a fresh library per case, so it lists these
    // same two boards again.
    library.boards = {{0, 0x8040}, {1, 0x8066}};  // a 4-channel target
    // Each counter read moves the clock this far, so the bound at the end of the interrupt test,
    // 10'000'000'000, is 10,000 reads.
    clock.stepPerCounterRead = 1'000'000;
  }

  int run(std::vector<std::string> args, char separator = '.',
          const std::function<bool()>& interrupt = {}) {
    // The interrupt defaults to an empty function, so runs that pass none are never interrupted.
    return runCalibration(parseOptions(args), library, clock, separator, out, err, interrupt);
  }
};

// The exit status is what a production line acts on: 0 only when every
// selected channel was measured, written and uploaded.
TEST_F(QuorinCalOnScriptedBoards, ExitStatusesTellEveryEndApart) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::function<void(ScriptedDeviceLibrary&)> bench;
    int status;
    std::string reason;      // standard error's first line; empty: nothing said
    bool configured = true;  // device calls beyond discovery were made
  };
  // The lambda captures the library by reference, so perfectVolts is called on the same object the
  // case configures.
  const auto channelThreeReadsZero = [](ScriptedDeviceLibrary& boards) {
    boards.volts = [&boards](std::uint32_t ch, std::uint16_t code) {
      return ch == 3 ? 0.0 : boards.perfectVolts(code);
    };
  };
  // Cases are built in field order, and configured defaults to true. Only cases that end before
  // any call is recorded set it to false.
  const Case cases[] = {
      {"completed", {}, {}, kExitCompleted, ""},
      {"every channel the target has", {"--channels", "all"}, {}, kExitCompleted, ""},
      {"no boards",
       {},
       [](ScriptedDeviceLibrary& boards) { boards.boards.clear(); },
       kExitEndedEarly,
       "Aborted: no reference board and no target board was found.",
       false},
      {"no range",
       {"--range", "-1"},
       {},
       kExitEndedEarly,
       "No range was chosen: the run ended after discovery, nothing calibrated.",
       false},
      {"equal readings",
       {},
       channelThreeReadsZero,
       kExitEndedEarly,
       "High and low readings were both 8000.0000 for channel 3."},
      {"a failed range setting",
       {},
       [](ScriptedDeviceLibrary& boards) { boards.statuses["DACSetBoardRange"] = 9; },
       kExitEndedEarly,
       "DACSetBoardRange failed (Error 9): no table was changed."},
      {"channels named that the target lacks",
       {"--channels", "2-7"},
       {},
       kExitEndedEarly,
       "Channels 4-7 are not on this 4-channel target."},
      {"one channel named that the target lacks",
       {"--channels", "0,12"},
       {},
       kExitEndedEarly,
       "Channel 12 is not on this 4-channel target."},
      {"a report in a folder that does not exist",
       {"--report", "missing/report.json"},
       {},
       kExitUsage,
       "quorin-cal: --report missing/report.json: the folder missing does not exist; make it "
       "first or choose another place",
       false},
      {"a report over a correction file",
       {"--report", "cal2.TXT"},
       {},
       kExitUsage,
       "quorin-cal: --report cal2.TXT would overwrite the correction file Cal2.txt",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has a ScratchDir of its own, destroyed when the iteration ends.
    ScratchDir caseDir;
    // Reassigning the library clears the calls, statuses and volts left by the previous case, and
    // also the boards, so they are restored on the next line.
    library = ScriptedDeviceLibrary{};
    library.boards = {{0, 0x8040}, {1, 0x8066}};
    if (c.bench) c.bench(library);
    // Only err is cleared, so the first-line check below reads this case's reason. out keeps
    // accumulating and is not checked here.
    err.str("");
    EXPECT_EQ(run(c.args), c.status);
    // If err has no newline, find returns npos and substr keeps the whole string, so an empty err
    // matches an empty reason.
    EXPECT_EQ(err.str().substr(0, err.str().find('\n')), c.reason);
    // Any recorded call counts as configuration, so the cases with configured set to false must
    // leave library.calls empty.
    EXPECT_EQ(!library.calls.empty(), c.configured);
  }
}

// The first interrupt ends the run at the next step boundary: "Aborted.",
// nothing written, the report still made, exit status 130. A long paced wait
// ends at once.
TEST_F(QuorinCalOnScriptedBoards, AnInterruptEndsTheRunAtTheNextStepAndKeepsTheReport) {
  // Ctrl-C while channel 0's identity table settles, for an hour.
  const auto interrupted = [&] {
    // The predicate turns true once this call string appears in library.calls, so the interrupt
    // arrives during the 3600000 delay that follows that upload.
    return std::find(library.calls.begin(), library.calls.end(), "DACSetChannelCal(1,0,:1TO1:)") !=
           library.calls.end();
  };
  EXPECT_EQ(run({"--delay", "3600000", "--report", "report.json"}, '.', interrupted),
            kExitInterrupted);
  EXPECT_EQ(out.str().substr(out.str().size() - 9), "Aborted.\n");
  // The abort line comes straight after channel 0's upload is reported, before any further device
  // step.
  EXPECT_NE(out.str().find("DACSetChannelCal(0): OK\nAborted.\n"), std::string::npos) << out.str();
  EXPECT_EQ(
      err.str(),
      "Interrupted: no correction table was written; channel 0 now holds the 1-to-1 table.\n");
  // report.json is the only name in the folder, so no Cal file was written.
  EXPECT_EQ(dir.names(), std::set<std::string>{"report.json"});
  const auto report = nlohmann::json::parse(readFile("report.json"));
  EXPECT_EQ(report["outcome"], "interrupted");
  EXPECT_EQ(report["log"].back(), "Aborted.");
  EXPECT_LT(clock.counter, 10'000'000'000) << "the hour-long wait was cut short";
}

TEST_F(QuorinCalOnScriptedBoards, ACompletedRunPrintsItsLogAndExitsZero) {
  EXPECT_EQ(run({"--range", "+-10V"}), kExitCompleted);
  const std::string log = out.str();
  EXPECT_EQ(log.substr(0, log.find('\n')), "Configuring, 4ch...");
  // There is one tab-separated low reference value per channel, four for this target.
  EXPECT_NE(log.find("\nLow reference values:\n1000.0000\t1000.0000\t1000.0000\t1000.0000\n"),
            std::string::npos);
  EXPECT_EQ(log.substr(log.size() - 6), "Done.\n");
  EXPECT_TRUE(err.str().empty());
  // One correction file is written per channel, Cal0.txt through Cal3.txt.
  EXPECT_EQ(dir.names(), (std::set<std::string>{"Cal0.txt", "Cal1.txt", "Cal2.txt", "Cal3.txt"}));
}

TEST_F(QuorinCalOnScriptedBoards, EarlyEndsExitOne) {
  EXPECT_EQ(run({"--range", "-1"}), kExitEndedEarly);
  // Ending for lack of a range prints nothing at all. That is why out needs no clearing before the
  // second run's "Aborted." check.
  EXPECT_TRUE(out.str().empty());

  library.boards.clear();
  EXPECT_EQ(run({}), kExitEndedEarly);
  EXPECT_EQ(out.str().substr(out.str().size() - 9), "Aborted.\n");
}

TEST_F(QuorinCalOnScriptedBoards, AnErrorGoesToStandardErrorAndExitsOne) {
  // A bad --offset comes back as an early end from runCalibration, not as the usage status that
  // runQuorinCal gives for --range 9.
  EXPECT_EQ(run({"--offset", "abc"}), kExitEndedEarly);
  EXPECT_EQ(err.str(), "'abc' is not a valid floating point value\n");

  err.str("");
  library.volts = [&](std::uint32_t ch, std::uint16_t code) {
    return ch == 3 ? 0.0 : library.perfectVolts(code);
  };
  EXPECT_EQ(run({}), kExitEndedEarly);
  EXPECT_EQ(err.str(), "High and low readings were both 8000.0000 for channel 3.\n");
}

// The character passed after the arguments is the separator used to read and write the offset.
TEST_F(QuorinCalOnScriptedBoards, TheOffsetFollowsTheLocaleSeparator) {
  EXPECT_EQ(run({}, ','), kExitCompleted) << "the default offset is written with the separator";
  EXPECT_EQ(run({"--offset", "0,01"}, ','), kExitCompleted);
  // A script written with "." runs on a PC whose locale writes ",".
  EXPECT_EQ(run({"--offset", "0.01"}, ','), kExitCompleted);
  // A string with both a dot and a comma is refused rather than read as a grouped number.
  EXPECT_EQ(run({"--offset", "1.000,5"}, ','), kExitEndedEarly);
  // err holds only this message, so the three earlier runs in this test wrote nothing to it.
  EXPECT_EQ(err.str(), "'1.000,5' is not a valid floating point value\n");
}

TEST_F(QuorinCalOnScriptedBoards, TheReportHoldsOptionsLogOutcomeAndChannels) {
  // Every reading is high by 1 mV times the channel number: channel 1 is 1 mV high, channel 2 is 2
  // mV high.
  library.volts = [&](std::uint32_t ch, std::uint16_t code) {
    return library.perfectVolts(code) + 0.001 * ch;
  };
  EXPECT_EQ(run({"--channels", "1-2", "--report", "report.json", "--verify"}), kExitCompleted);
  const auto report = nlohmann::json::parse(readFile("report.json"));
  EXPECT_EQ(report["options"]["channels"], nlohmann::json({1, 2}));
  // The default offset is recorded as the run wrote it, with the '.' separator.
  EXPECT_EQ(report["options"]["offset"], ".000");
  EXPECT_EQ(report["outcome"], "completed");
  EXPECT_TRUE(report["error"].is_null());
  EXPECT_EQ(report["log"].back(), "Done.");
  const std::string printed = out.str();
  const auto printedLines = std::count(printed.begin(), printed.end(), '\n');
  EXPECT_EQ(static_cast<std::ptrdiff_t>(report["log"].size()), printedLines - 7)
      << "the log, without the verification table and the blank line before it";
  ASSERT_EQ(report["channels"].size(), 4u);
  const auto& second = report["channels"][1];
  EXPECT_EQ(second["selected"], true);
  EXPECT_EQ(second["file"], "Cal1.txt");
  EXPECT_EQ(second["uploadStatus"], 0);
  // Channel 1's low point is code 4096 plus 1 mV: 0.001 × 65536 / 10 = 6.5536 counts.
  EXPECT_NEAR(second["lowCounts"].get<double>(), 4096 + 6.5536, 1e-9);
  // The high point, code 61440, carries the same 6.5536-count offset.
  EXPECT_NEAR(second["highCounts"].get<double>(), 61440 + 6.5536, 1e-9);
  EXPECT_EQ(second["verification"]["points"].size(), 9u);
  // 1 mV on channel 1 is 6.5536 counts of the 10 V span: a scale of 65535
  // counts to the span instead of 65536 would read 15 ppm more.
  EXPECT_NEAR(second["verification"]["asLeftError"].get<double>(), 6.5536, 1e-9);
  EXPECT_NEAR(second["verification"]["asLeftErrorMillivolts"].get<double>(), 1.0, 1e-9);
  // Unselected channels still appear in the report, with no file.
  EXPECT_EQ(report["channels"][0]["selected"], false);
  EXPECT_TRUE(report["channels"][0]["file"].is_null());
}

TEST_F(QuorinCalOnScriptedBoards, AFailedUploadIsNoSuccessInTheExitStatusOrTheReport) {
  // Upload to channel 1 returns status 5 while the other channels upload normally.
  library.uploadStatuses[1] = 5;
  EXPECT_EQ(run({"--report", "report.json", "--verify"}), kExitEndedEarly);
  EXPECT_NE(err.str().find("did not load into channel 1 "), std::string::npos) << err.str();
  EXPECT_NE(out.str().find("DACSetChannelCal(1): Error 5\n"), std::string::npos) << out.str();
  EXPECT_EQ(out.str().find("Done."), std::string::npos);
  const auto report = nlohmann::json::parse(readFile("report.json"));
  EXPECT_EQ(report["outcome"], "uploads failed");
  // The report's error is err's single line without its trailing newline.
  EXPECT_EQ(report["error"], err.str().substr(0, err.str().size() - 1));
  EXPECT_EQ(report["channels"][1]["uploadStatus"], 5);
  EXPECT_EQ(report["channels"][1]["file"], "Cal1.txt");
  EXPECT_FALSE(report["channels"][1].contains("verification"))
      << "only a completed run is verified";
}

#ifdef __linux__
// A report that cannot be written is no success: the run's record is lost.
// The earlier report survives whole, and nothing is left beside it.
TEST_F(QuorinCalOnScriptedBoards, AReportOnAFullDiskFailsTheExitStatusAndKeepsTheEarlierOne) {
  // The SmallDisk is a 64k file system mounted under dir/disk. Where it cannot be mounted, the
  // test is skipped with the given reason.
  quorin::testing::SmallDisk disk(dir.path() / "disk", "size=64k");
  if (!disk.mounted()) GTEST_SKIP() << disk.reason();
  quorin::testing::writeFile("disk/report.json", "{\"the earlier\": \"report\"}\n");
  // The 128 KiB filler cannot fit on a 64k disk, so the disk is full before the run starts.
  std::ofstream("disk/filler", std::ios::binary) << std::string(128 * 1024, 'x');
  EXPECT_EQ(run({"--report", "disk/report.json"}), kExitEndedEarly);
  EXPECT_EQ(err.str(), "quorin-cal: Cannot write disk/report.json: No space left on device\n");
  EXPECT_EQ(out.str().substr(out.str().size() - 6), "Done.\n") << "the run itself completed";
  EXPECT_EQ(readFile("disk/report.json"), "{\"the earlier\": \"report\"}\n");
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("disk")) {
    names.insert(entry.path().filename().string());
  }
  // Only the two files placed here remain, so no temporary is left beside report.json.
  EXPECT_EQ(names, (std::set<std::string>{"filler", "report.json"}));
}
#endif

TEST_F(QuorinCalOnScriptedBoards, AReportIsWrittenForAnEarlyEndToo) {
  // A run that fails on its arguments still writes the report: outcome "error" and no measured
  // counts.
  EXPECT_EQ(run({"--offset", "x", "--report", "report.json"}), kExitEndedEarly);
  const auto report = nlohmann::json::parse(readFile("report.json"));
  EXPECT_EQ(report["outcome"], "error");
  EXPECT_EQ(report["error"], "'x' is not a valid floating point value");
  EXPECT_EQ(report["channels"][0]["lowCounts"], nullptr);
}

TEST_F(QuorinCalOnScriptedBoards, VerificationDrivesNineCodesAndMeasuresEachChannel) {
  // Channel 2 reads 0.01 V high at every code: 65.536 counts, 10 mV on ±5V.
  library.volts = [&](std::uint32_t ch, std::uint16_t code) {
    return library.perfectVolts(code) + (ch == 2 ? 0.01 : 0.0);
  };
  EXPECT_EQ(run({"--verify"}), kExitCompleted);
  std::vector<std::string> codes;
  for (const auto& call : library.calls) {
    // rfind with position 0 matches only at the start, which tests for the prefix.
    if (call.rfind("DACMultiDirect", 0) == 0) codes.push_back(call);
  }
  // Two drives come before verification, then nine codes evenly spaced from 4096 to 61440, 7168
  // apart: index 6 is 4096 + 4 × 7168 = 32768.
  ASSERT_EQ(codes.size(), 2u + 9u);
  EXPECT_EQ(codes[2], "DACMultiDirect(1,4096,4)");
  EXPECT_EQ(codes[6], "DACMultiDirect(1,32768,4)");
  EXPECT_EQ(codes[10], "DACMultiDirect(1,61440,4)");
  const std::string table = out.str().substr(out.str().find("Verification"));
  // 65.536 counts prints as 65.54, and the 10 mV error as 10.000.
  EXPECT_NE(table.find("      2         yes              65.54             65.54    10.000  "),
            std::string::npos)
      << table;
  // Channel 1 is exact and shows zero in every column.
  EXPECT_NE(table.find("      1         yes               0.00              0.00     0.000"),
            std::string::npos)
      << table;
}

// Both measurements convert a reading as the run converts its low point, the
// typed ground offset added: 0.01 V is 65.536 counts of the 10 V span at every
// code of outputs that are otherwise exact.
TEST_F(QuorinCalOnScriptedBoards, TheGroundOffsetEntersEveryPointMeasuredAsFoundAndAsLeft) {
  // --as-found and --verify together put both measurements in the report, each with nine points.
  ASSERT_EQ(run({"--offset", "0.01", "--as-found", "--verify", "--report", "report.json"}),
            kExitCompleted)
      << err.str();
  const auto report = nlohmann::json::parse(readFile("report.json"));
  ASSERT_EQ(report["channels"].size(), 4u);
  for (const auto& channel : report["channels"]) {
    for (const char* measured : {"asFound", "asLeft"}) {
      SCOPED_TRACE(std::string(measured) + " channel " + channel["channel"].dump());
      const auto& points = channel[measured]["points"];
      ASSERT_EQ(points.size(), 9u);
      for (const auto& point : points) {
        EXPECT_NEAR(point["errorCounts"].get<double>(), 65.536, 1e-6) << point["code"];
        // Each point's mean is its driven code shifted by the same 65.536 counts.
        EXPECT_NEAR(point["meanCounts"].get<double>(), point["code"].get<double>() + 65.536, 1e-6);
      }
    }
  }
}

// A log that does not reach its reader (a full disk, a closed pipe) is part
// of the record lost: the run is no success.
TEST_F(QuorinCalOnScriptedBoards, ALogThatCannotBeWrittenFailsTheExitStatus) {
  // Every write to this buffer fails: overflow returns eof and xsputn accepts nothing, so the
  // stream sets badbit on the first output.
  struct Refusing : std::streambuf {
    int overflow(int) override { return traits_type::eof(); }
    std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
  } refusing;
  std::ostream full(&refusing);
  EXPECT_EQ(
      runCalibration(parseOptions(std::vector<std::string>{}), library, clock, '.', full, err),
      kExitEndedEarly);
  EXPECT_EQ(err.str(), "quorin-cal: the log could not be written to standard output\n");
  // A failed log does not stop the calibration; only the exit status reports it.
  EXPECT_FALSE(library.filesAtUpload.empty()) << "the run itself went on to its uploads";
}

// Every channel keeps a line of its own, however large its numbers.
TEST(Verification, HugeErrorsKeepOneLinePerChannel) {
  // An error of 1e300 printed in full would be hundreds of digits wide; the table must still give
  // it one row.
  ChannelVerification huge;
  huge.channel = 0;
  huge.asFoundError = 1e300;
  huge.points = {{4096, 1e300, 1e300}};
  ChannelVerification small = huge;
  small.channel = 1;
  small.asFoundError = 0.5;
  small.points = {{4096, 4096.5, 0.5}};
  const std::string table = verificationTable({huge, small}, RangeSettings{10, 0.5, 0.0});
  // There are four newlines in all: the table's other lines plus one row for each of the two
  // channels.
  EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 4);
  EXPECT_NE(table.find("\n      1          no               0.50"), std::string::npos) << table;
  const std::string rowEnd = "  4096 (0x1000)\n";
  // find and rfind differ only if the row ending occurs twice, once for each channel.
  EXPECT_NE(table.find(rowEnd), table.rfind(rowEnd)) << "both rows written whole";
}

TEST(QuorinCal, HelpAndUsageErrors) {
  std::ostringstream out;
  std::ostringstream err;
  const std::vector<std::string> help = {"--help"};
  EXPECT_EQ(runQuorinCal(help, out, err), kExitCompleted);
  // Every listed option must appear somewhere in the help text written to out.
  for (const char* option : {"--simulate", "--library", "--range", "--offset", "--channels",
                             "--delay", "--verify", "--report"}) {
    EXPECT_NE(out.str().find(option), std::string::npos) << option;
  }
  const std::vector<std::string> wrong = {"--range", "9"};
  EXPECT_EQ(runQuorinCal(wrong, out, err), kExitUsage);
  EXPECT_NE(err.str().find("--range"), std::string::npos);

  const std::vector<std::string> missingLibrary = {"--library", "/nonexistent/libnothing.so"};
  EXPECT_EQ(runQuorinCal(missingLibrary, out, err), kExitUsage);
  EXPECT_NE(err.str().find("/nonexistent/libnothing.so"), std::string::npos);

  // No library option means the boards, through the maker's library by its
  // name; this machine has none, and nothing is simulated in its place.
  err.str("");
  out.str("");
  EXPECT_EQ(runQuorinCal({}, out, err), kExitUsage);
  // The refusal names the library that would have been loaded by default, and the empty out shows
  // that nothing ran.
  EXPECT_NE(err.str().find(defaultDeviceLibraryName()), std::string::npos) << err.str();
  EXPECT_TRUE(out.str().empty()) << out.str();
}

}  // namespace
}  // namespace quorin::cli
