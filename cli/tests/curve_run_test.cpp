// quorin-cal with tables that follow a measured curve, on the simulated
// benches that model what a straight line cannot remove: the bowed, S-shaped
// and stepped outputs of sim/benches/nonlinear.json and the warming board of
// sim/benches/warming.json.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "cli/quorin_cal.h"
#include "cli/tests/cli_test_support.h"
#include "engine/cal_file.h"
#include "engine/testing/scratch_dir.h"

namespace quorin::cli {
namespace {

using nlohmann::json;
using quorin::testing::readFile;
using quorin::testing::ScratchDir;
using quorin::testing::writeFile;

using testing::quorinCal;
using testing::Ran;

std::string bench(const char* name) {
  return "--simulate=" + std::string(QUORIN_SOURCE_DIR) + "/sim/benches/" + name;
}

bool anyCorrectionFile() {
  for (int ch = 0; ch < 16; ++ch) {
    if (std::filesystem::exists(CalFileName(ch))) return true;
  }
  return false;
}

// The straight line leaves the bowed channels tens of counts off in the
// middle; 17 codes with 8 scans each bring every channel within a count, and
// the record says how the tables were made and what the curve was.
TEST(CurveRun, SeventeenPointsPassTheToleranceWhereTheLineFails) {
  ScratchDir dir;
  const Ran line = quorinCal({bench("nonlinear.json"), "--verify", "--tolerance", "1"});
  EXPECT_EQ(line.status, kExitEndedEarly);
  EXPECT_NE(line.err.find("Channels 0-15 are outside the tolerance of 1 counts"), std::string::npos)
      << line.err;

  const Ran curve = quorinCal({bench("nonlinear.json"), "--points", "17", "--scans", "8",
                               "--verify", "--tolerance", "1", "--record", "rec"});
  ASSERT_EQ(curve.status, kExitCompleted) << curve.err;
  EXPECT_NE(curve.out.find("Reference values at code 32768 (9 of 17):"), std::string::npos);

  const json report = json::parse(readFile("rec/report.json"));
  EXPECT_EQ(report["method"], json::parse(R"({"points": 17, "scans": 8, "maxDriftCounts": null,
                                              "table": "the measured curve"})"));
  const json& channel0 = report["channels"][0];
  ASSERT_EQ(channel0["curve"]["points"].size(), 17u);
  const json& curvePoints = channel0["curve"]["points"];
  EXPECT_EQ(curvePoints[8]["code"], 32768);
  // The residual before is the distance from the line through the ends:
  // none at the ends, the bow of channel 0 (4 mV, 26 counts) in the middle.
  EXPECT_NEAR(curvePoints[0]["residualCounts"].get<double>(), 0, 1e-9);
  EXPECT_NEAR(curvePoints[16]["residualCounts"].get<double>(), 0, 1e-9);
  EXPECT_GT(curvePoints[8]["residualCounts"].get<double>(), 20);
  EXPECT_TRUE(channel0["curve"]["driftCounts"].is_null());

  // As left: the nine codes, the seventeen of the run and the sixteen
  // halfway between them, the calibration points marked.
  const json& asLeft = channel0["asLeft"]["points"];
  ASSERT_EQ(asLeft.size(), 33u);
  int calibrationPoints = 0;
  for (const json& point : asLeft) {
    const int code = point["code"].get<int>();
    const bool onPoint = (code - 4096) % 3584 == 0;
    EXPECT_EQ(point["calibrationPoint"].get<bool>(), onPoint) << code;
    calibrationPoints += onPoint ? 1 : 0;
    EXPECT_LE(std::fabs(point["errorCounts"].get<double>()), 1.0) << code;
  }
  EXPECT_EQ(calibrationPoints, 17);

  const std::string certificate = readFile("rec/certificate.html");
  for (const char* text :
       {"<th>Method</th><td colspan=\"3\">17 codes from 4096 to 61440, 8 scans averaged at each; "
        "each table follows the measured curve</td>",
        "curve - line", "at every calibration point and at every code halfway between two",
        "fill=\"#fff\" stroke=\"#1f5fbf\"", "fill=\"#7b3fa0\""}) {
    EXPECT_NE(certificate.find(text), std::string::npos) << text;
  }
}

// A board still warming up moves while it is measured: the drift guard
// stops the run before any table is written.
TEST(CurveRun, AWarmingBoardIsNotCalibrated) {
  ScratchDir dir;
  const Ran ran = quorinCal(
      {bench("warming.json"), "--points", "9", "--max-drift", "1", "--report", "report.json"});
  EXPECT_EQ(ran.status, kExitEndedEarly);
  EXPECT_TRUE(std::regex_match(
      ran.err, std::regex("Still settling: channel [0-9]+ moved [0-9]+\\.[0-9] counts during the "
                          "measurement: no correction table was written; channels 0-15 now hold "
                          "the 1-to-1 table\\.\n")))
      << ran.err;
  EXPECT_FALSE(anyCorrectionFile());
  const json report = json::parse(readFile("report.json"));
  EXPECT_EQ(report["method"]["maxDriftCounts"], 1.0);
  double largestDrift = 0;
  for (const json& channel : report["channels"]) {
    largestDrift = std::max(largestDrift, std::fabs(channel["curve"]["driftCounts"].get<double>()));
  }
  EXPECT_GT(largestDrift, 1.0);
}

// A scan that fails at a code between the ends is a failed call of the
// measurement, as one at either end is: nothing is written.
TEST(CurveRun, AFailedScanAtAnInnerCodeStopsTheRunBeforeWriting) {
  ScratchDir dir;
  writeFile("bench.json", R"({"faults": {"statuses": [
    {"operation": "ADC_GetScanV", "status": 9, "firstCall": 3, "lastCall": 3}]}})");
  const Ran ran = quorinCal({"--simulate=bench.json", "--points", "5"});
  EXPECT_EQ(ran.status, kExitEndedEarly);
  EXPECT_EQ(ran.err,
            "ADC_GetScanV failed (Error 9): no correction table was written; channels 0-15 now "
            "hold the 1-to-1 table.\n");
  EXPECT_FALSE(anyCorrectionFile());
}

}  // namespace
}  // namespace quorin::cli
