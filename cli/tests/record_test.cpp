// The record of a run: as found and as left measured alike, the tolerance's
// verdict, the record folder and its report, checked against the README's
// description of every field.
#include "record/report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>

#include "cli/quorin_cal.h"
#include "cli/tests/cli_test_support.h"
#include "cli/tests/readme_fields.h"
#include "engine/testing/manual_clock.h"
#include "engine/testing/scratch_dir.h"
#include "engine/testing/scripted_device_library.h"
#include "record/sha256.h"
#include "sim/simulated_bench.h"

namespace quorin::cli {
namespace {

using nlohmann::json;
using quorin::testing::ManualClock;
using quorin::testing::readFile;
using quorin::testing::ScratchDir;
using quorin::testing::ScriptedDeviceLibrary;
using quorin::testing::writeFile;

using testing::DocumentedField;
using testing::documentedFields;
using testing::hasType;
using testing::quorinCal;
using testing::Ran;

// quorin-cal on boards a test holds.
Ran onBoards(DeviceLibrary& library, const std::vector<std::string>& args) {
  ManualClock clock;
  clock.stepPerCounterRead = 1'000'000;
  std::ostringstream out;
  std::ostringstream err;
  Ran ran;
  // The run's standard output and error go into string streams, so a test can compare what the
  // operator would see and the error text as whole strings; the status is the run's exit code,
  // compared against the kExit constants.
  ran.status = runCalibration(parseOptions(args), library, clock, '.', out, err);
  ran.out = out.str();
  ran.err = err.str();
  return ran;
}

// json::parse throws on text that is not JSON, so a malformed report stops the test with an
// exception instead of failing a field comparison.
json readJson(const std::string& path) {
  return json::parse(readFile(path));
}

// A record folder holds the report, the log, the certificate and one cal file for each of channels
// 0 to 15; since callers compare with EXPECT_EQ against namesIn, a missing or stray file fails the
// test.
std::set<std::string> recordNames(const std::set<std::string>& extra = {}) {
  std::set<std::string> names = {"report.json", "log.txt", "certificate.html"};
  for (int ch = 0; ch < 16; ++ch) names.insert(CalFileName(ch));
  names.insert(extra.begin(), extra.end());
  return names;
}

std::set<std::string> namesIn(const std::string& folder) {
  std::set<std::string> names;
  // Only file names go into the set, not paths, and only the folder's own entries are listed;
  // directory_iterator throws if the folder does not exist.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// A bench file: the default bench with channel 5 bowed by `bowVolts`.
std::string bowedBench(double bowVolts) {
  // The five empty objects keep channels 0 to 4 at the bench's defaults, so the error terms land
  // on channel 5 only; std::to_string writes six decimals (0.004 becomes 0.004000), which parses
  // back to the same number for the report comparison.
  return R"({"boards": [{"index": 0, "productId": "0x8040"},
    {"index": 1, "productId": "0x8060", "channels": [{}, {}, {}, {}, {},
      {"gainError": 0.002, "offsetVolts": 0.01, "bowVolts": )" +
         std::to_string(bowVolts) + "}]}]}";
}

TEST(Record, ASimulatedRunKeepsItsReportLogFilesAndCertificate) {
  ScratchDir dir;
  const Ran ran =
      quorinCal({"--simulate", "--as-found", "--verify", "--tolerance", "2", "--record", "rec"});
  ASSERT_EQ(ran.status, kExitCompleted) << ran.err;
  EXPECT_EQ(ran.err, "");
  // The set must match exactly: one report, one log, one certificate and sixteen cal files, and
  // nothing else in the folder.
  EXPECT_EQ(namesIn("rec"), recordNames());

  // The log file is what the operator saw, the simulation's notice first.
  EXPECT_EQ(readFile("rec/log.txt"), ran.out);
  // The first line of standard output is the simulation notice, before anything about boards.
  EXPECT_EQ(ran.out.substr(0, ran.out.find('\n')),
            "Simulated bench in use: no real boards are connected.");
  // The as-found measurement is printed before the identity tables are loaded.
  EXPECT_LT(ran.out.find("Measuring as found..."), ran.out.find("Loading 1-to-1..."));
  EXPECT_NE(ran.out.find("16 channels pass."), std::string::npos);

  const json report = readJson("rec/report.json");
  EXPECT_EQ(report["format"], "quorin-report/1");
  EXPECT_EQ(report["mode"], "calibration");
  EXPECT_EQ(report["version"], quorinVersion());
  EXPECT_EQ(report["simulated"], true);
  EXPECT_EQ(report["deviceLibrary"]["kind"], "simulated");
  EXPECT_EQ(report["host"], hostName());
  // A UTC timestamp to the second with a Z suffix; the fixed-width fields make string order the
  // same as time order, which the EXPECT_LE on the two strings relies on.
  const std::regex iso("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ");
  EXPECT_TRUE(std::regex_match(report["started"].get<std::string>(), iso)) << report["started"];
  EXPECT_TRUE(std::regex_match(report["ended"].get<std::string>(), iso)) << report["ended"];
  EXPECT_LE(report["started"], report["ended"]);
  EXPECT_EQ(report["boards"], json::parse(R"({
      "reference": {"deviceIndex": 0, "productId": "0x8040", "inputs": 16},
      "target": {"deviceIndex": 1, "productId": "0x8060", "channels": 16, "adInputs": true}})"));
  // Range index 1 is ±5V, whose span of 10 V is the divisor for counts in the later tests.
  EXPECT_EQ(report["range"], json::parse(R"({"index": 1, "caption": "\u00b15V",
      "lowVolts": -5, "highVolts": 5, "spanVolts": 10})"));
  EXPECT_EQ(report["groundOffset"],
            json::parse(R"({"typed": null, "text": ".000", "volts": 0.0, "counts": 0.0})"));
  // toleranceCounts is the --tolerance value of 2; with every channel passing, both channel lists
  // are empty.
  EXPECT_EQ(
      report["verdict"],
      json::parse(
          R"({"toleranceCounts": 2.0, "passed": true, "failedChannels": [], "notVerifiedChannels": []})"));

  ASSERT_EQ(report["channels"].size(), 16u);
  for (const auto& channel : report["channels"]) {
    const int ch = channel["channel"];
    SCOPED_TRACE("channel " + std::to_string(ch));
    // The file kept is the file uploaded, byte for byte, and the report
    // knows it by its fingerprint.
    const std::string file = CalFileName(ch);
    EXPECT_EQ(channel["file"], file);
    // The copy in the record is compared with the cal file left in the working folder.
    EXPECT_EQ(readFile("rec/" + file), readFile(file));
    EXPECT_EQ(channel["sha256"], sha256Hex(readFile(file)));

    const auto& found = channel["asFound"];
    const auto& left = channel["asLeft"];
    EXPECT_EQ(found["source"], "measured before the 1-to-1 load");
    EXPECT_EQ(left["source"], "measured after the run");
    for (const auto* measurement : {&found, &left}) {
      // Both measurements use the defaults of eight scans at each of nine codes.
      EXPECT_EQ((*measurement)["scans"], 8);
      ASSERT_EQ((*measurement)["points"].size(), 9u);
      for (const auto& point : (*measurement)["points"]) {
        EXPECT_GE(point["stdDevCounts"].get<double>(), 0.0);
        EXPECT_LT(point["stdDevCounts"].get<double>(), 1.0) << "30 uV of noise is 0.2 counts";
        // An exact equality: the report's error must be the mean minus the code, with no rounding
        // between the two.
        EXPECT_DOUBLE_EQ(point["errorCounts"].get<double>(),
                         point["meanCounts"].get<double>() - point["code"].get<double>());
      }
    }
    // Measured before the tables changed, the default bench is off by many
    // counts; the verification's as-found column is that measurement.
    EXPECT_GT(std::fabs(found["largestErrorCounts"].get<double>()), 50);
    // An exact match, so the verification's as-found column must be the absolute value of the
    // report's largest as-found error, not a separate measurement.
    EXPECT_EQ(channel["verification"]["asFoundError"],
              std::fabs(found["largestErrorCounts"].get<double>()));
    EXPECT_LE(std::fabs(left["largestErrorCounts"].get<double>()), 1.0);
    EXPECT_EQ(channel["verdict"], "pass");
  }
}

TEST(Record, AChannelBowedBeyondTheToleranceFailsTheRunAndIsNamed) {
  ScratchDir dir;
  // 4 mV of bow on the ±5V range is 26 counts at mid-scale, of which a
  // straight line through two points leaves some 20.
  writeFile("bench.json", bowedBench(0.004));
  const Ran ran = quorinCal(
      {"--simulate=bench.json", "--as-found", "--verify", "--tolerance", "2", "--record", "rec"});
  // The run ends early because of the verdict, yet the record below is still complete.
  EXPECT_EQ(ran.status, kExitEndedEarly);
  EXPECT_NE(ran.err.find("Channel 5 is outside the tolerance of 2 counts (as left "),
            std::string::npos)
      << ran.err;
  EXPECT_NE(ran.out.find("channel 5 fails, 15 channels pass."), std::string::npos);
  // The slice starts at the verification table, so the row search cannot hit a channel 5 line in
  // an earlier table.
  const std::string table = ran.out.substr(ran.out.find("Verification"));
  const std::string row5 = table.substr(table.find("\n      5 ") + 1);
  // The four characters before the row's newline are its verdict column.
  EXPECT_EQ(row5.substr(row5.find('\n') - 4, 4), "FAIL") << row5;

  // The calibration itself was done: the record is whole and says which.
  EXPECT_EQ(namesIn("rec"), recordNames());
  // The error text also ends the log file, so the log holds both streams.
  EXPECT_EQ(readFile("rec/log.txt").substr(readFile("rec/log.txt").size() - ran.err.size()),
            ran.err);
  const json report = readJson("rec/report.json");
  EXPECT_EQ(report["outcome"], "out of tolerance");
  EXPECT_EQ(report["verdict"]["passed"], false);
  EXPECT_EQ(report["verdict"]["failedChannels"], json({5}));
  EXPECT_EQ(report["deviceLibrary"]["benchFile"], "bench.json");
  // The report keeps the bench file's name and its parsed content, so a reader can see what the
  // simulated boards were set to.
  EXPECT_EQ(report["deviceLibrary"]["benchDescription"], json::parse(bowedBench(0.004)));
  for (const auto& channel : report["channels"]) {
    EXPECT_EQ(channel["verdict"], channel["channel"] == 5 ? "fail" : "pass") << channel["channel"];
  }
}

class RecordOnScriptedBoards : public ::testing::Test {
 protected:
  ScratchDir dir;
  ScriptedDeviceLibrary library;

  // Each test gets a fresh scratch folder and scripted library; board 0 is the reference and board
  // 1 the target.
  RecordOnScriptedBoards() { library.boards = {{0, 0x8040}, {1, 0x8066}}; }  // 4 channels
};

// The verdict is on the largest as-left error of each channel the run
// calibrated: an error at the tolerance passes, one above fails, a channel
// left out is not judged.
TEST_F(RecordOnScriptedBoards, TheToleranceJudgesEachCalibratedChannelOnItsLargestError) {
  // The scripted target applies no table, so what it reads is what is left.
  // 1 count on ±5V is 10 V / 65536, exact in binary.
  const double count = 10.0 / 65536;
  // Channel 0 is exact, 1 is within 2 counts (1.9), 2 is 3 counts out, and 3 is 50 counts out but
  // left unselected, so its verdict must be null and it must not fail the run.
  const std::map<std::uint32_t, double> errorCounts = {{0, 0.0}, {1, 1.9}, {2, -3.0}, {3, 50.0}};
  library.volts = [&](std::uint32_t ch, std::uint16_t code) {
    // The ch < 4 guard keeps errorCounts.at from throwing for a channel number outside the map.
    return library.perfectVolts(code) + (ch < 4 ? errorCounts.at(ch) * count : 0.0);
  };
  const Ran ran = onBoards(
      library, {"--channels", "0-2", "--verify", "--tolerance", "2", "--report", "r.json"});
  EXPECT_EQ(ran.status, kExitEndedEarly);
  // Every point of channel 2 is off by the same -3 counts; the message names 4096, the lowest
  // verification code.
  EXPECT_EQ(
      ran.err,
      "Channel 2 is outside the tolerance of 2 counts (as left -3.00 counts at code 4096).\n");
  // Only selected channels are counted: channel 2 fails and channels 0 and 1 pass; channel 3 is in
  // neither count.
  EXPECT_NE(ran.out.find("channel 2 fails, 2 channels pass."), std::string::npos) << ran.out;
  const json report = readJson("r.json");
  // nullptr compares equal to a JSON null verdict, the one for channel 3.
  const std::vector<json> verdicts = {"pass", "pass", "fail", nullptr};
  for (std::size_t ch = 0; ch < 4; ++ch) {
    EXPECT_EQ(report["channels"][ch]["verdict"], verdicts[ch]) << ch;
  }
  EXPECT_EQ(report["verdict"]["failedChannels"], json({2}));

  // Every point counts, and a reading that is not a number is no pass.
  ChannelMeasurement channel;
  channel.selected = true;
  // The second point is exactly 2 counts off, so a tolerance of 2.0 passes it (the bound is
  // inclusive) and 1.99 fails it.
  channel.points = {{4096, 4096, 0.0}, {32768, 32770, 2.0}};
  EXPECT_TRUE(withinTolerance(channel, 2.0));
  EXPECT_FALSE(withinTolerance(channel, 1.99));
  // A NaN reading fails every comparison, so even a tolerance of 100 does not pass the channel.
  channel.points.push_back({61440, NAN, NAN});
  EXPECT_FALSE(withinTolerance(channel, 100.0));
  // A default measurement has no points and is not selected, and is still judged a failure rather
  // than a pass.
  EXPECT_FALSE(withinTolerance(ChannelMeasurement{}, 100.0)) << "nothing measured";
}

// Millivolts are counts / 65536 of the span: exactly 65536, so that 65.536
// counts on ±5V are 10 mV and not 10.00015.
TEST_F(RecordOnScriptedBoards, MillivoltsAreCountsOverExactly65536OfTheSpan) {
  library.volts = [&](std::uint32_t ch, std::uint16_t code) {
    // Channel 2 reads 10 mV high at every code, on every range.
    return library.perfectVolts(code) + (ch == 2 ? 0.01 : 0.0);
  };
  // Each range with its span in volts: the same 10 mV is 131.072 counts on 0-5V and 65.536 on ±5V.
  const std::pair<const char*, double> ranges[] = {
      {"0-5V", 5}, {"+-5V", 10}, {"0-10V", 10}, {"+-10V", 20}};
  for (const auto& [range, span] : ranges) {
    SCOPED_TRACE(range);
    ScratchDir caseDir;
    const Ran ran =
        onBoards(library, {"--range", range, "--as-found", "--verify", "--report", "r.json"});
    ASSERT_EQ(ran.status, kExitCompleted) << ran.err;
    const json channel = readJson("r.json")["channels"][2];
    for (const char* measurement : {"asFound", "asLeft"}) {
      for (const auto& point : channel[measurement]["points"]) {
        // Counts scale with the span (0.01 / 20 * 65536 = 32.768 on ±10V), with a tolerance of one
        // part in a billion.
        EXPECT_NEAR(point["errorCounts"].get<double>(), 0.01 / span * 65536, 1e-9 * 65536 / span);
        // Millivolts stay 10 on every range because counts are converted back with the same 65536
        // divisor.
        EXPECT_NEAR(point["errorMillivolts"].get<double>(), 10.0, 1e-9 * 10.0);
      }
      EXPECT_NEAR(channel[measurement]["largestErrorMillivolts"].get<double>(), 10.0, 1e-8);
    }
  }
}

TEST_F(RecordOnScriptedBoards, TheSpreadOfAPointIsTheStandardDeviationOfItsScans) {
  // Channel 1 reads 1 mV high and low by turns, scan after scan: the mean of
  // eight scans is the output, their spread sqrt(8/7) mV (n - 1 in the divisor).
  int scan = 0;
  library.volts = [&](std::uint32_t ch, std::uint16_t code) {
    // Channel 0 is read first in each scan, so bumping the counter there gives every channel of a
    // scan the same parity.
    if (ch == 0) ++scan;
    return library.perfectVolts(code) + (ch == 1 ? (scan % 2 ? 0.001 : -0.001) : 0.0);
  };
  ASSERT_EQ(onBoards(library, {"--as-found", "--verify", "--report", "r.json"}).status,
            kExitCompleted);
  const json channels = readJson("r.json")["channels"];
  // Four reads at +1 mV and four at -1 mV: the mean is exact, the squared deviations sum to 8 mV²
  // over 7, and sqrt(8/7) mV on the 10 V span is about 7.006 counts.
  const double expected = std::sqrt(8.0 / 7.0) * 0.001 / 10 * 65536;
  for (const char* measurement : {"asFound", "asLeft"}) {
    SCOPED_TRACE(measurement);
    for (std::size_t k = 0; k < 9; ++k) {
      const auto& noisy = channels[1][measurement]["points"][k];
      EXPECT_NEAR(noisy["stdDevCounts"].get<double>(), expected, 1e-6);
      EXPECT_NEAR(noisy["errorCounts"].get<double>(), 0.0, 1e-9);
      // Channel 0 reads the same value every scan, so its spread must be exactly zero, not just
      // small.
      EXPECT_EQ(channels[0][measurement]["points"][k]["stdDevCounts"], 0.0);
    }
  }
}

TEST_F(RecordOnScriptedBoards, AsFoundIsMeasuredOnTheSelectedChannelsBeforeTheFirstIdentityLoad) {
  const Ran ran =
      onBoards(library, {"--channels", "1-2", "--as-found", "--verify", "--report", "r.json"});
  ASSERT_EQ(ran.status, kExitCompleted) << ran.err;

  // Configured, then nine codes of eight scans each, then the first 1-to-1 load.
  const auto& calls = library.calls;
  // The window runs from the call after the target's range is set up to the first identity-table
  // load, both ends excluded.
  const auto range = std::find(calls.begin(), calls.end(), "DACSetBoardRange(1,1)");
  const auto firstLoad = std::find(calls.begin(), calls.end(), "DACSetChannelCal(1,1,:1TO1:)");
  ASSERT_NE(firstLoad, calls.end());
  std::vector<std::string> between(range + 1, firstLoad);
  std::vector<std::string> expected;
  // For each verification code, the target's outputs are set once and the reference board (index
  // 0) is then scanned eight times; any other call in between fails the equality.
  for (const std::uint16_t code : verificationCodes()) {
    expected.push_back("DACMultiDirect(1," + std::to_string(code) + ",4)");
    expected.insert(expected.end(), 8, "ADC_GetScanV(0)");
  }
  EXPECT_EQ(between, expected);

  // One table in the log, one line per selected channel.
  const std::string log = ran.out;
  const std::string table =
      log.substr(log.find("As found: "), log.find("Loading 1-to-1...") - log.find("As found: "));
  // The slice covers the as-found table up to the load message; its line count holds the table to
  // rows for channels 1 and 2.
  EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 4) << table;
  EXPECT_NE(table.find("\n 1     0.00     0.00"), std::string::npos) << table;
  EXPECT_NE(table.find("\n 2     0.00"), std::string::npos) << table;
  EXPECT_NE(log.find("as found: measured before the 1-to-1 load"), std::string::npos);

  const json channels = readJson("r.json")["channels"];
  // Channel 0 was not selected, so it has no as-found measurement, only an as-left one.
  EXPECT_TRUE(channels[0]["asFound"].is_null());
  EXPECT_EQ(channels[1]["asFound"]["source"], "measured before the 1-to-1 load");
  EXPECT_TRUE(channels[0]["asLeft"].is_object()) << "as left is measured on every channel";
}

TEST_F(RecordOnScriptedBoards, WithoutAsFoundTheOutputAndTheReportSayWhereAsFoundComesFrom) {
  const Ran ran = onBoards(library, {"--verify", "--report", "r.json"});
  ASSERT_EQ(ran.status, kExitCompleted) << ran.err;
  // Without --as-found, the as-found values are taken from the run's own two readings on the
  // identity table.
  EXPECT_NE(ran.out.find("as found: the run's readings at 4096 and 61440, on the 1-to-1 table"),
            std::string::npos);
  const json found = readJson("r.json")["channels"][0]["asFound"];
  EXPECT_EQ(found["source"], "the run's readings on the 1-to-1 table");
  // These come from a single reading per point, so with n - 1 in the divisor there is no spread,
  // and stdDevCounts is null.
  EXPECT_EQ(found["scans"], 1);
  ASSERT_EQ(found["points"].size(), 2u);
  EXPECT_EQ(found["points"][1]["code"], 61440);
  EXPECT_TRUE(found["points"][0]["stdDevCounts"].is_null());
}

TEST_F(RecordOnScriptedBoards, AFailedCallOfTheAsFoundMeasurementEndsTheRunBeforeAnyTableChanges) {
  // Every ADC_GetScanV call now returns status 9, so the as-found measurement fails at its first
  // scan.
  library.statuses["ADC_GetScanV"] = 9;
  Ran ran = onBoards(library, {"--as-found", "--report", "r.json"});
  EXPECT_EQ(ran.status, kExitEndedEarly);
  EXPECT_EQ(ran.err,
            "The as-found measurement failed (ADC_GetScanV: Error 9): the run ended before any "
            "table was changed.\n");
  EXPECT_NE(ran.out.find("As found: ADC_GetScanV: Error 9\n"), std::string::npos);
  // No cal table call was made at all, identity or calibrated.
  for (const auto& call : library.calls) {
    EXPECT_EQ(call.find("DACSetChannelCal"), std::string::npos) << call;
  }
  const json report = readJson("r.json");
  // The report keeps the as-found problem text and marks the outcome as an error.
  EXPECT_EQ(report["asFoundProblems"][0], "ADC_GetScanV: Error 9");
  EXPECT_EQ(report["outcome"], "error");

  ScratchDir again;
  // Resetting the library clears the boards as well as the failing status, so they are set again
  // before the second case.
  library = ScriptedDeviceLibrary{};
  library.boards = {{0, 0x8040}, {1, 0x8066}};
  // The failure now comes during set-up, before the as-found measurement starts.
  library.statuses["DACSetBoardRange"] = 9;
  ran = onBoards(library, {"--as-found"});
  EXPECT_EQ(ran.status, kExitEndedEarly);
  // After a failed set-up the run stops before anything is measured or
  // changed.
  EXPECT_EQ(ran.out.find("Measuring as found..."), std::string::npos) << ran.out;
  EXPECT_EQ(ran.err, "DACSetBoardRange failed (Error 9): no table was changed.\n");
}

TEST_F(RecordOnScriptedBoards, ARecordGoesOnlyIntoANewFolderAndIsRefusedBeforeAnyBoard) {
  std::filesystem::create_directory("rec");
  writeFile("rec/notes.txt", "an earlier record");
  // An existing folder with content, the current folder, and a folder whose parent does not exist
  // are all refused.
  for (const char* folder : {"rec", ".", "missing/rec"}) {
    SCOPED_TRACE(folder);
    const Ran ran = onBoards(library, {"--record", folder});
    EXPECT_EQ(ran.status, kExitUsage);
    EXPECT_EQ(ran.err.find("quorin-cal: --record "), 0u) << ran.err;
    // No device call was recorded, so the refusal came before the library was touched.
    EXPECT_TRUE(library.calls.empty());
  }
  // The earlier record is left as it was.
  EXPECT_EQ(namesIn("rec"), std::set<std::string>{"notes.txt"});

  // The same through the whole program, before the simulated bench is made.
  const Ran ran = quorinCal({"--simulate", "--record", "rec"});
  EXPECT_EQ(ran.status, kExitUsage);
  EXPECT_EQ(ran.err,
            "quorin-cal: --record rec: the folder exists already; a record always goes into a new "
            "folder\n");
  // Nothing reached standard output, not even the simulation notice.
  EXPECT_EQ(ran.out, "");
}

// --- The report against the README's table of fields ---------------------

// Every field of `report` is documented with its type, and every documented
// field of an object the report has is there. Fields seen go into `seen`.
void checkFields(const json& object, const std::string& prefix,
                 const std::map<std::string, DocumentedField>& fields,
                 std::set<std::string>& seen) {
  // A documented field is required in this object when its path's parent is the current prefix:
  // "channels[].asFound.points[].code" is checked with prefix "channels[].asFound.points[]" and
  // key "code". Children of a null or absent object are never checked here, because the recursion
  // does not reach them.
  for (const auto& [name, field] : fields) {
    const std::size_t dot = name.rfind('.');
    const std::string parent = dot == std::string::npos ? "" : name.substr(0, dot);
    const std::string key = dot == std::string::npos ? name : name.substr(dot + 1);
    if (parent == prefix && !field.optional) {
      EXPECT_TRUE(object.contains(key)) << name << " is documented but missing";
    }
  }
  // Each key's path joins the prefix with a dot; array elements add "[]", matching the README's
  // way of writing paths.
  for (const auto& [key, value] : object.items()) {
    const std::string path = prefix.empty() ? key : prefix + "." + key;
    const auto documented = fields.find(path);
    if (documented == fields.end()) {
      ADD_FAILURE() << path << " is in the report but not in the README";
      continue;
    }
    seen.insert(path);
    EXPECT_TRUE(hasType(value, documented->second.types)) << path << " is " << value.type_name();
    // A field typed "any" is not looked into, so its contents need no entries of their own.
    if (documented->second.types.count("any")) continue;
    if (value.is_object()) checkFields(value, path, fields, seen);
    // Only object elements are descended into; arrays of numbers or strings, such as
    // failedChannels, are checked by type alone.
    if (value.is_array()) {
      for (const auto& element : value) {
        if (element.is_object()) checkFields(element, path + "[]", fields, seen);
      }
    }
  }
}

TEST(Record, EveryReportFieldIsDocumentedAndEveryDocumentedFieldIsThere) {
  const auto fields = documentedFields("## Calibration record");
  // A spot check that the heading was found and its tables were parsed; with an empty map, every
  // report key would fail as undocumented, which would hide the real cause.
  for (const char* path : {"format", "started", "boards.target.productId", "channels[].sha256",
                           "channels[].asLeft.points[].stdDevCounts", "verdict.failedChannels"}) {
    EXPECT_TRUE(fields.count(path)) << path << ": the README's table was not read";
  }

  ScratchDir dir;
  // A 0.1 mV bow is about 0.66 counts at mid-scale on ±5V, well inside the tolerance of 2, so
  // every run completes while the report still carries the bench file fields.
  writeFile("bench.json", bowedBench(0.0001));
  ASSERT_EQ(quorinCal({"--simulate=bench.json", "--as-found", "--verify", "--tolerance", "2",
                       "--record", "calibrated"})
                .status,
            kExitCompleted);
  // The restore run reads the folder that the first run wrote.
  ASSERT_EQ(quorinCal({"--simulate=bench.json", "--as-found", "--restore", "calibrated", "--verify",
                       "--tolerance", "2", "--record", "restored"})
                .status,
            kExitCompleted);
  // An identity load on one channel writes a report without a record folder.
  ASSERT_EQ(quorinCal({"--simulate", "--identity", "--channels", "3", "--report", "identity.json"})
                .status,
            kExitCompleted);
  ASSERT_EQ(quorinCal({"--simulate=bench.json", "--points", "5", "--scans", "2", "--max-drift",
                       "50", "--verify", "--tolerance", "2", "--record", "curve"})
                .status,
            kExitCompleted);
  // With the example station profile of docs/ (past its due date one day, and still read).
  ASSERT_EQ(quorinCal({"--simulate=bench.json", "--as-found", "--verify", "--tolerance", "0.1%",
                       "--decision", "guarded", "--station",
                       std::string(QUORIN_SOURCE_DIR) + "/docs/station-example.toml",
                       "--allow-overdue-reference", "--serial", "SN-1", "--record", "certified"})
                .status,
            kExitCompleted);
  // Fields seen build up across all five reports, so each required field needs to appear in only
  // one of them.
  std::set<std::string> seen;
  for (const char* report : {"calibrated/report.json", "restored/report.json", "identity.json",
                             "curve/report.json", "certified/report.json"}) {
    SCOPED_TRACE(report);
    checkFields(readJson(report), "", fields, seen);
  }
  // A required field must turn up in some report, even if its parent is optional.
  for (const auto& [name, field] : fields) {
    if (!field.optional) {
      EXPECT_TRUE(seen.count(name)) << name << " appears in no report";
    }
  }
}

}  // namespace
}  // namespace quorin::cli
