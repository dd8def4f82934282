// quorin-cal end to end on the simulated bench: the proof by measurement that
// a run calibrates, what a faulty bench does to the exit status and the
// files, and the bench file itself. The run's own ends on the simulated bench
// (the default bench calibrated, an unconnected channel, a failed upload) are
// checked once, in engine/tests/fault_injection_test.cpp.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/quorin_cal.h"
#include "engine/calibration_run.h"
#include "engine/errors.h"
#include "engine/testing/manual_clock.h"
#include "engine/testing/recording_window.h"
#include "engine/testing/scratch_dir.h"
#include "engine/working_folder.h"
#include "sim/simulated_bench.h"

namespace quorin::cli {
namespace {

using quorin::testing::ManualClock;
using quorin::testing::readFile;
using quorin::testing::RecordingWindow;
using quorin::testing::ScratchDir;
using sim::BenchDescription;
using sim::SimulatedBench;

// Runs quorin-cal with --verify and a report; returns the report.
nlohmann::json verifiedRun(const std::vector<std::string>& extra, DeviceLibrary* library,
                           std::string& printed) {
  std::vector<std::string> args = {"--verify", "--report", "report.json"};
  args.insert(args.end(), extra.begin(), extra.end());
  std::ostringstream out;
  std::ostringstream err;
  int status = 0;
  if (library) {
    ManualClock clock;
    clock.stepPerCounterRead = 1'000'000;
    status = runCalibration(parseOptions(args), *library, clock, '.', out, err);
  } else {
    args.emplace_back("--simulate");
    status = runQuorinCal(args, out, err);
  }
  printed = out.str();
  EXPECT_EQ(status, kExitCompleted) << err.str();
  EXPECT_TRUE(err.str().empty()) << err.str();
  return nlohmann::json::parse(readFile("report.json"));
}

double largestError(const nlohmann::json& channel) {
  return std::fabs(channel["verification"]["asLeftError"].get<double>());
}

TEST(QuorinCalOnSimulatedBench, VerifyShowsTheDefaultBenchCalibrated) {
  ScratchDir dir;
  std::string printed;
  const auto report = verifiedRun({}, nullptr, printed);
  EXPECT_EQ(report["outcome"], "completed");
  EXPECT_EQ(report["log"].back(), "Done.");
  EXPECT_NE(printed.find("Done.\n\nVerification"), std::string::npos);
  ASSERT_EQ(report["channels"].size(), 16u);

  for (const auto& channel : report["channels"]) {
    SCOPED_TRACE("channel " + std::to_string(channel["channel"].get<int>()));
    const auto& verification = channel["verification"];
    EXPECT_GT(verification["asFoundError"].get<double>(), 50);
    const auto& points = verification["points"];
    ASSERT_EQ(points.size(), 9u);
    EXPECT_EQ(points.front()["code"], 4096);
    EXPECT_EQ(points.back()["code"], 61440);
    EXPECT_LE(largestError(channel), 1.0);
  }
}

TEST(QuorinCalOnSimulatedBench, ABowIsLeftAsItsResidueBetweenTheCalibrationCodes) {
  // A parabolic bow cannot be taken out by a straight line through two
  // points: the table is exact at both calibration codes, and what is left
  // between them is the bow's own residue, below its height.
  ScratchDir dir;
  BenchDescription description = sim::defaultBenchDescription();
  const std::map<std::size_t, double> bowVolts = {{2, 0.004}, {7, -0.003}, {12, 0.006}};
  for (const auto& [ch, volts] : bowVolts) description.boards[1].channels[ch].bowVolts = volts;
  SimulatedBench bench(description);
  std::string printed;
  const auto report = verifiedRun({}, &bench, printed);
  for (const auto& channel : report["channels"]) {
    const auto ch = channel["channel"].get<std::size_t>();
    SCOPED_TRACE("channel " + std::to_string(ch));
    const auto& points = channel["verification"]["points"];
    EXPECT_LE(std::fabs(points.front()["error"].get<double>()), 1.0);
    EXPECT_LE(std::fabs(points.back()["error"].get<double>()), 1.0);
    const auto bow = bowVolts.find(ch);
    if (bow == bowVolts.end()) {
      EXPECT_LE(largestError(channel), 1.0);
    } else {
      const double bowCounts = std::fabs(bow->second) / 10 * 65536;
      EXPECT_GT(largestError(channel), 0.5 * bowCounts);
      EXPECT_LT(largestError(channel), 0.8 * bowCounts + 1);
    }
  }
}

TEST(QuorinCalOnSimulatedBench, EveryRangeLeavesTheDefaultBenchWithinItsNoise) {
  // On the 0-5V range one count is 76 uV, and the bench's 30 uV of noise in
  // the single scan the run takes at each point is then worth up to two
  // counts; on the 10 V and 20 V spans it stays within one.
  const std::pair<const char*, double> ranges[] = {
      {"+-5V", 1.0}, {"0-10V", 1.0}, {"+-10V", 1.0}, {"0-5V", 2.0}};
  for (const auto& [range, limit] : ranges) {
    SCOPED_TRACE(range);
    ScratchDir dir;
    SimulatedBench bench;
    std::string printed;
    const auto report = verifiedRun({"--range", range}, &bench, printed);
    for (const auto& channel : report["channels"]) {
      EXPECT_GT(channel["verification"]["asFoundError"].get<double>(), 20) << channel["channel"];
      EXPECT_LE(largestError(channel), limit) << channel["channel"];
    }
  }
}

// Each fault that once ended in "Done." with a table made of readings that
// never happened, as a bench file a user would write: exit status 1, the
// cause on standard error, no correction file made, and the earlier one as
// it was.
TEST(QuorinCalOnSimulatedBench, AFaultyBenchExitsOneAndWritesNoTable) {
  struct Case {
    const char* name;
    std::string bench;
    std::vector<std::string> args;
    const char* cause;  // found on standard error
  };
  const std::string quiet = R"("noiseVolts": 0, )";
  const auto statusFault = [&](const char* operation, int status, int call) {
    return "{" + quiet + R"("faults": {"statuses": [{"operation": ")" + operation +
           R"(", "status": )" + std::to_string(status) + R"(, "firstCall": )" +
           std::to_string(call) + R"(, "lastCall": )" + std::to_string(call) + "}]}}";
  };
  const std::string target =
      R"({"index": 0, "productId": "0x8040"}, {"index": 1, "productId": "0x8060", "channels": )";
  const Case cases[] = {
      {"the low scan fails",
       statusFault("ADC_GetScanV", 9, 1),
       {},
       "ADC_GetScanV failed (Error 9)"},
      {"the high scan fails",
       statusFault("ADC_GetScanV", 9, 2),
       {},
       "ADC_GetScanV failed (Error 9)"},
      {"the low point's outputs are not set",
       statusFault("DACMultiDirect", 5, 1),
       {},
       "DACMultiDirect failed (Error 5)"},
      {"the range is not set",
       statusFault("DACSetBoardRange", 5, 1),
       {},
       "DACSetBoardRange failed (Error 5): no table was changed."},
      {"an identity load fails",
       "{" + quiet +
           R"("faults": {"channelCals": [{"channel": 4, "status": 5, "loads": "identity"}]}})",
       {},
       "DACSetChannelCal(4) failed (Error 5)"},
      {"the reference is unplugged between the scans",
       "{" + quiet + R"("faults": {"unplugs": [{"device": 0, "afterCalls": 4}]}})",
       {},
       "ADC_GetScanV failed (Error 1)"},
      {"an unconnected channel with a ground offset",
       "{" + quiet + R"("boards": [)" + target + R"([{}, {}, {"connected": false}]}]})",
       {"--offset", "0.01"},
       "Channel 2 moved -65.536 counts"},
      // The reference read well; the offset moves the low reading far away.
      {"a ground offset of 1e9 volts",
       "{}",
       {"--offset", "1e9"},
       "Channel 0 moved -6553599942513.000 counts"},
      {"an output beyond the reference's scale",
       "{" + quiet + R"("boards": [)" + target + R"([{}, {"offsetVolts": 0.7}]}]})",
       {},
       "Channel 1 read at the end of the reference's scale"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    quorin::testing::writeFile("bench.json", c.bench);
    quorin::testing::writeFile("Cal0.txt", "an earlier table");
    std::vector<std::string> args = {"--simulate=bench.json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(runQuorinCal(args, out, err), kExitEndedEarly) << out.str();
    EXPECT_NE(err.str().find(c.cause), std::string::npos) << err.str();
    EXPECT_TRUE(err.str().find("no correction table was written") != std::string::npos ||
                err.str().find("no table was changed") != std::string::npos)
        << err.str();
    EXPECT_EQ(out.str().find("Saving cal files..."), std::string::npos);
    std::set<std::string> names = dir.names();
#ifdef _WIN32
    names.erase(".quorin.lock");  // Windows holds the folder through this hidden file
#endif
    EXPECT_EQ(names, (std::set<std::string>{"Cal0.txt", "bench.json"}));
    EXPECT_EQ(readFile("Cal0.txt"), "an earlier table");
  }
}

// Two runs in one folder would upload each other's tables: the second stops
// at once, touches nothing and says why.
TEST(QuorinCalOnSimulatedBench, ASecondRunInTheSameFolderStopsAtOnce) {
  ScratchDir dir;
  const WorkingFolderLock firstRun;
  std::ostringstream out;
  std::ostringstream err;
  const std::vector<std::string> args = {"--simulate", "--report", "report.json"};
  EXPECT_EQ(runQuorinCal(args, out, err), kExitUsage);
  EXPECT_EQ(err.str(), "quorin-cal: Another calibration is running in this folder\n");
  EXPECT_TRUE(out.str().empty());
  for (const auto& name : dir.names()) EXPECT_EQ(name.rfind("Cal", 0), std::string::npos) << name;
  EXPECT_FALSE(dir.names().count("report.json"));
}

// A path that is not UTF-8 (a Latin-1 file name on a Linux disk) reaches the
// report as \xNN escapes: the report is valid JSON and the run a success.
TEST(QuorinCalOnSimulatedBench, ABenchPathThatIsNotUtf8MakesAValidReport) {
  ScratchDir dir;
  quorin::testing::writeFile("b\xE4nk\xFF.json", "{}");
  std::ostringstream out;
  std::ostringstream err;
  const std::vector<std::string> args = {"--simulate=b\xE4nk\xFF.json", "--report", "r.json"};
  EXPECT_EQ(runQuorinCal(args, out, err), kExitCompleted) << err.str();
  const auto report = nlohmann::json::parse(readFile("r.json"));
  EXPECT_EQ(report["options"]["bench"], "b\\xE4nk\\xFF.json");
  EXPECT_EQ(report["outcome"], "completed");
}

TEST(QuorinCalOnSimulatedBench, ABenchFileThatCannotBeReadIsAUsageError) {
  ScratchDir dir;
  quorin::testing::writeFile("broken.json", "{ not json");
  for (const char* file : {"broken.json", "missing.json"}) {
    std::ostringstream out;
    std::ostringstream err;
    const std::vector<std::string> args = {std::string("--simulate=") + file};
    EXPECT_EQ(runQuorinCal(args, out, err), kExitUsage);
    EXPECT_NE(err.str().find(file), std::string::npos) << err.str();
    EXPECT_TRUE(out.str().empty());
  }
}

}  // namespace
}  // namespace quorin::cli
