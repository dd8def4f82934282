// How a run of quorin-cal ends, said alike everywhere: the exit status,
// standard error, the report's outcome and error, and the record's page. A
// failed scan is never a reading, a record keeps the bytes that were
// uploaded, and a simulation is known whichever way it was loaded.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/quorin_cal.h"
#include "cli/tests/cli_test_support.h"
#include "engine/cal_file.h"
#include "engine/testing/scratch_dir.h"
#include "record/sha256.h"
#include "sim/simulated_bench.h"

namespace quorin::cli {
namespace {

using nlohmann::json;
using quorin::testing::readFile;
using quorin::testing::ScratchDir;
using sim::BenchDescription;
using sim::Operation;
using sim::SimulatedBench;
using sim::StatusFault;
using testing::lastLine;
using testing::onBench;
using testing::Ran;

// Calls of the default bench's run of 16 channels: two scans, then the
// verification's 72 (eight at each of nine codes); the target's 16 identity
// loads, then the 16 uploads.
constexpr std::uint64_t kRunScans = 2;
constexpr std::uint64_t kIdentityLoads = 16;

// Every end a run can come to, each told the same way four times over.
TEST(RunEnds, ExitStatusStandardErrorOutcomeAndErrorAgree) {
  ScratchDir dir;
  {
    SimulatedBench bench;
    ASSERT_EQ(onBench(bench, {"--simulate", "--record", "good"}).status, kExitCompleted);
  }
  struct Case {
    const char* name;
    std::vector<std::string> args = {};
    std::function<void(BenchDescription&)> describe = {};
    std::function<void(SimulatedBench&)> inject = {};
    std::function<bool()> interrupt = {};
    int status = kExitCompleted;
    const char* outcome = "completed";
    std::string reason = "";  // standard error's last line, the report's error; "" for none
  };
  const auto bowed = [](BenchDescription& description) {
    description.boards[1].channels[5].bowVolts = 0.01;
  };
  const Case cases[] = {
      {.name = "completed", .args = {"--verify", "--tolerance", "2"}},
      {.name = "channels missing",
       .args = {"--channels", "0-15"},
       .describe =
           [](BenchDescription& description) {
             description.boards[1].productId = 0x8062;
             description.boards[1].channels.resize(12);
           },
       .status = kExitEndedEarly,
       .outcome = "channels missing",
       .reason = "Channels 12-15 are not on this 12-channel target."},
      {.name = "aborted",
       .describe = [](BenchDescription& description) { description.boards.pop_back(); },
       .status = kExitEndedEarly,
       .outcome = "aborted",
       .reason = "Aborted: no target board was found."},
      {.name = "no range",
       .args = {"--range", "-1"},
       .status = kExitEndedEarly,
       .outcome = "no range",
       .reason = "No range was chosen: the run ended after discovery, nothing calibrated."},
      {.name = "stopped",
       .inject =
           [](SimulatedBench& bench) {
             bench.injectFault(StatusFault::onCall(Operation::ADC_SetCal, 1, 5));
           },
       .status = kExitEndedEarly,
       .outcome = "error",
       .reason = "ADC_SetCal failed (Error 5): no table was changed."},
      {.name = "uploads failed",
       .inject =
           [](SimulatedBench& bench) {
             bench.injectFault(
                 StatusFault::onCall(Operation::DACSetChannelCal, kIdentityLoads + 7, 6));
           },
       .status = kExitEndedEarly,
       .outcome = "uploads failed",
       .reason = "The correction table did not load into channel 6 (DACSetChannelCal(6): Error 6): "
                 "it holds the 1-to-1 table; the other channels hold their new tables."},
      {.name = "not verified",
       .args = {"--verify"},
       .inject =
           [](SimulatedBench& bench) {
             bench.injectFault(StatusFault{Operation::ADC_GetScanV, 9, kRunScans + 33, 42});
           },
       .status = kExitEndedEarly,
       .outcome = "not verified",
       .reason = "Channels 0-15 were not verified: ADC_GetScanV failed (Error 9) at code 32768; "
                 "no reading was taken there."},
      {.name = "out of tolerance",
       .args = {"--verify", "--tolerance", "2"},
       .describe = bowed,
       .status = kExitEndedEarly,
       .outcome = "out of tolerance"},
      {.name = "indeterminate",
       .args = {"--channels", "0-3", "--verify", "--tolerance", "2", "--decision", "guarded",
                "--station", QUORIN_SOURCE_DIR "/docs/station-example.toml",
                "--allow-overdue-reference"},
       .status = kExitIndeterminate,
       .outcome = "indeterminate",
       .reason = "Channels 0-3 are indeterminate against the tolerance of 2 counts: their error is "
                 "within their uncertainty of it (guarded acceptance)."},
      {.name = "interrupted",
       .interrupt = [] { return true; },
       .status = kExitInterrupted,
       .outcome = "interrupted",
       .reason = "Interrupted: no correction table was written."},
      {.name = "interrupted after upload",
       .args = {"--verify"},
       .interrupt = [] { return std::filesystem::exists("Cal3.txt"); },
       .status = kExitInterrupted,
       .outcome = "interrupted after upload",
       .reason =
           "Interrupted after upload: channels 0-15 hold their new tables; the run ended there."},
      {.name = "restore", .args = {"--restore", "good", "--verify", "--tolerance", "2"}},
      {.name = "restore of a failed record refused",
       .args = {"--restore", "rec-failed"},
       .status = kExitUsage},
      {.name = "identity", .args = {"--identity", "--channels", "0-3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir caseDir;
    std::filesystem::copy(dir.path() / "good", "good");
    if (std::string(c.name).find("failed record") != std::string::npos) {
      std::filesystem::copy(dir.path() / "good", "rec-failed");
      json report = json::parse(readFile("rec-failed/report.json"));
      report["outcome"] = "not verified";
      quorin::testing::writeFile("rec-failed/report.json", report.dump(2));
    }
    BenchDescription description = sim::defaultBenchDescription();
    if (c.describe) c.describe(description);
    SimulatedBench bench(description);
    if (c.inject) c.inject(bench);
    std::vector<std::string> args = {"--simulate", "--report", "report.json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Ran ran = onBench(bench, args, {.interrupt = c.interrupt});

    EXPECT_EQ(ran.status, c.status) << ran.err;
    if (c.status == kExitUsage) {
      EXPECT_NE(ran.err.find("its run ended \"not verified\""), std::string::npos) << ran.err;
      EXPECT_FALSE(std::filesystem::exists("report.json"));
      continue;
    }
    const json report = json::parse(readFile("report.json"));
    EXPECT_EQ(report["outcome"], c.outcome);
    if (c.status == kExitCompleted) {
      EXPECT_EQ(ran.err, "");
      EXPECT_TRUE(report["error"].is_null());
      continue;
    }
    // Every non-zero end has its reason, the same on standard error and in
    // the report.
    ASSERT_TRUE(report["error"].is_string());
    EXPECT_EQ(report["error"], lastLine(ran.err));
    if (!c.reason.empty()) {
      EXPECT_EQ(lastLine(ran.err), c.reason);
    }
  }
}

// A scan that failed at any one of the nine codes, on a bipolar and a
// unipolar range (where 0 V is mid-scale and the scale's end): that code has
// no reading on any channel, no channel passes, and the run says which call
// failed. Never "outside the tolerance", never a pass.
TEST(FailedScans, AreNeverReadings) {
  for (const int range : {1, 0}) {
    for (std::uint64_t code = 0; code < 9; ++code) {
      const std::uint16_t driven = static_cast<std::uint16_t>(4096 + code * 7168);
      SCOPED_TRACE("range " + std::to_string(range) + ", code " + std::to_string(driven));
      ScratchDir dir;
      SimulatedBench bench;
      // One scan of the eight, the third at that code.
      bench.injectFault(StatusFault::onCall(Operation::ADC_GetScanV, kRunScans + code * 8 + 3, 9));
      const Ran ran = onBench(bench, {"--simulate", "--range", std::to_string(range), "--verify",
                                      "--tolerance", "2", "--record", "rec"});
      EXPECT_EQ(ran.status, kExitEndedEarly);
      EXPECT_EQ(lastLine(ran.err),
                "Channels 0-15 were not verified: ADC_GetScanV failed (Error 9) "
                "at code " +
                    std::to_string(driven) + "; no reading was taken there.");
      EXPECT_EQ(ran.out.find(" pass\n"), std::string::npos) << ran.out;
      EXPECT_EQ(ran.err.find("outside the tolerance"), std::string::npos);
      EXPECT_NE(ran.out.find("channels 0-15 are not verified, 0 channels pass."), std::string::npos)
          << ran.out;

      const json report = json::parse(readFile("rec/report.json"));
      EXPECT_EQ(report["outcome"], "not verified");
      EXPECT_EQ(report["verdict"]["passed"], false);
      EXPECT_EQ(report["verdict"]["failedChannels"], json::array());
      EXPECT_EQ(report["verdict"]["notVerifiedChannels"].size(), 16u);
      for (const json& channel : report["channels"]) {
        EXPECT_EQ(channel["verdict"], "not verified");
        EXPECT_TRUE(channel["asLeft"]["largestErrorCounts"].is_null());
        EXPECT_TRUE(channel["verification"]["asLeftError"].is_null());
        for (std::size_t point = 0; point < 9; ++point) {
          EXPECT_EQ(channel["asLeft"]["points"][point]["errorCounts"].is_null(), point == code);
          EXPECT_EQ(channel["asLeft"]["points"][point]["meanCounts"].is_null(), point == code);
        }
      }
      const std::string page = readFile("rec/certificate.html");
      EXPECT_NE(page.find("<h1>Record of a failed calibration</h1>"), std::string::npos);
      EXPECT_NE(page.find("<li>Verification: ADC_GetScanV: Error 9</li>"), std::string::npos);
      EXPECT_NE(page.find("channels 0-15 not verified"), std::string::npos);
      EXPECT_EQ(page.find(">pass<"), std::string::npos);
    }
  }
}

// The same during --as-found: the run ends before any table changes, and the
// as-found table shows "----" at that code, a null in the report.
TEST(FailedScans, DuringAsFoundShowNoReading) {
  ScratchDir dir;
  SimulatedBench bench;
  // The as-found scans come first: the fourth code's first scan.
  bench.injectFault(StatusFault::onCall(Operation::ADC_GetScanV, 3 * 8 + 1, 9));
  const Ran ran = onBench(bench, {"--simulate", "--as-found", "--report", "report.json"});
  EXPECT_EQ(ran.status, kExitEndedEarly);
  EXPECT_EQ(lastLine(ran.err),
            "The as-found measurement failed (ADC_GetScanV: Error 9): the run "
            "ended before any table was changed.");
  EXPECT_NE(ran.out.find("     ----"), std::string::npos) << ran.out;
  const json report = json::parse(readFile("report.json"));
  EXPECT_EQ(report["error"], lastLine(ran.err));
  for (const json& channel : report["channels"]) {
    EXPECT_TRUE(channel["asFound"]["points"][3]["errorCounts"].is_null());
    EXPECT_FALSE(channel["asFound"]["points"][4]["errorCounts"].is_null());
    EXPECT_TRUE(channel["asFound"]["largestErrorCounts"].is_null());
  }
}

// The record keeps each correction file as it was written and uploaded, not
// what the working folder holds later: a Cal0.txt replaced during the
// verification changes nothing in the record.
TEST(Record, KeepsTheBytesThatWereUploaded) {
  ScratchDir dir;
  // The bench, with Cal0.txt replaced in the working folder before every
  // scan once it was uploaded.
  class ReplacedDuringVerification final : public DeviceLibrary {
   public:
    SimulatedBench bench;
    std::string uploaded;
    Status QueryDeviceInfo(std::uint32_t device, std::uint32_t& id, std::uint32_t a,
                           std::uint32_t b, std::uint32_t c, std::uint32_t d) override {
      return bench.QueryDeviceInfo(device, id, a, b, c, d);
    }
    Status ADC_SetConfig(std::uint32_t device, std::uint8_t* config, std::uint32_t& size) override {
      return bench.ADC_SetConfig(device, config, size);
    }
    Status ADC_SetCal(std::uint32_t device, const char* name) override {
      return bench.ADC_SetCal(device, name);
    }
    Status DACSetBoardRange(std::uint32_t device, std::uint32_t range) override {
      return bench.DACSetBoardRange(device, range);
    }
    Status DACSetChannelCal(std::uint32_t device, std::uint32_t channel,
                            const char* name) override {
      if (std::string(name) == "Cal0.txt") uploaded = readFile("Cal0.txt");
      return bench.DACSetChannelCal(device, channel, name);
    }
    Status KORVAX_FlashRead(std::uint32_t device, std::uint32_t address, std::uint32_t& count,
                            std::uint16_t* buffer) override {
      return bench.KORVAX_FlashRead(device, address, count, buffer);
    }
    Status DACMultiDirect(std::uint32_t device, const DacEntry* entries,
                          std::uint32_t count) override {
      return bench.DACMultiDirect(device, entries, count);
    }
    Status ADC_GetScanV(std::uint32_t device, std::span<double, kScanInputs> volts) override {
      if (!uploaded.empty()) {
        std::string other = uploaded;
        other[1] = other[1] == '0' ? '1' : '0';
        quorin::testing::writeFile("Cal0.txt", other);
      }
      return bench.ADC_GetScanV(device, volts);
    }
    Status DIO_Configure(std::uint32_t device, std::uint32_t reserved, std::uint8_t& mask,
                         std::uint16_t& data) override {
      return bench.DIO_Configure(device, reserved, mask, data);
    }
    Status DIO_WriteAll(std::uint32_t device, std::uint16_t& data) override {
      return bench.DIO_WriteAll(device, data);
    }
    Status DIO_ReadAll(std::uint32_t device, std::uint16_t& data) override {
      return bench.DIO_ReadAll(device, data);
    }
  } bench;
  const Ran ran = onBench(bench, {"--simulate", "--verify", "--record", "rec"});
  ASSERT_EQ(ran.status, kExitCompleted) << ran.err;
  ASSERT_FALSE(bench.uploaded.empty());
  EXPECT_NE(readFile("Cal0.txt"), bench.uploaded) << "the working folder's file was replaced";
  EXPECT_EQ(readFile("rec/Cal0.txt"), bench.uploaded);
  const json report = json::parse(readFile("rec/report.json"));
  EXPECT_EQ(report["channels"][0]["sha256"], sha256Hex(bench.uploaded));
}

// The certificate is earned by a completed run only, and says what it
// judged: a partial run's verdict names the channels it did not calibrate.
TEST(Certificate, NamesWhatWasJudgedAndWhatWasNotCalibrated) {
  ScratchDir dir;
  {
    SimulatedBench bench;
    const Ran ran = onBench(bench, {"--simulate", "--channels", "0-3", "--verify", "--tolerance",
                                    "2", "--record", "partial"});
    ASSERT_EQ(ran.status, kExitCompleted) << ran.err;
  }
  const std::string partial = readFile("partial/certificate.html");
  EXPECT_NE(partial.find("<h1>Calibration certificate</h1>"), std::string::npos);
  EXPECT_NE(partial.find("channels 0-3 within &plusmn;2 counts; channels 4-15 not calibrated"),
            std::string::npos);
  EXPECT_EQ(partial.find("class=\"reason\""), std::string::npos);

  SimulatedBench bench;
  bench.injectFault(StatusFault::onCall(Operation::DACSetChannelCal, kIdentityLoads + 7, 6));
  bench.injectFault(StatusFault::onCall(Operation::KORVAX_FlashRead, 1, 4));
  ASSERT_EQ(onBench(bench, {"--simulate", "--record", "failed"}).status, kExitEndedEarly);
  const std::string failed = readFile("failed/certificate.html");
  EXPECT_NE(failed.find("<h1>Record of a failed calibration</h1>"), std::string::npos);
  EXPECT_NE(failed.find("<div class=\"reason\">This is no certificate: the run ended &quot;uploads "
                        "failed&quot;. The correction table did not load into channel 6"),
            std::string::npos);
  // "Calibrated" from the upload status: channel 6 is not.
  EXPECT_NE(failed.find("<td class=\"n\">6</td><td><span class=\"fail\">no (Error 6)</span>"),
            std::string::npos);
  EXPECT_NE(failed.find("<td class=\"n\">5</td><td>yes</td>"), std::string::npos);
  EXPECT_NE(failed.find("<li>Flash word check: KORVAX_FlashRead: Error 4</li>"), std::string::npos);
  EXPECT_NE(failed.find("<li>Flash word check: Mismatch on cal readback, AAAA&lt;&gt;0000.</li>"),
            std::string::npos);

  SimulatedBench stopped;
  ASSERT_EQ(
      onBench(stopped, {"--simulate", "--record", "stopped"}, {.interrupt = [] { return true; }})
          .status,
      kExitInterrupted);
  EXPECT_NE(readFile("stopped/certificate.html").find("<h1>Record of a stopped calibration</h1>"),
            std::string::npos);
}

#ifdef QUORIN_SIM_LIBRARY
// The simulated bench loaded as a library by its path is known for what it
// is: the report, the log and the page say so.
TEST(Simulation, LoadedByPathIsKnownAsOne) {
  ScratchDir dir;
  std::ostringstream out;
  std::ostringstream err;
  const std::vector<std::string> args = {"--library", QUORIN_SIM_LIBRARY, "--record", "rec"};
  ASSERT_EQ(runQuorinCal(args, out, err), kExitCompleted) << err.str();
  EXPECT_EQ(out.str().rfind("Simulated bench in use: no real boards are connected.\n", 0), 0u);
  const json report = json::parse(readFile("rec/report.json"));
  EXPECT_EQ(report["simulated"], true);
  EXPECT_EQ(report["deviceLibrary"]["kind"], "file");
  EXPECT_EQ(report["deviceLibrary"]["notice"],
            "Simulated bench in use: no real boards are connected.");
  EXPECT_EQ(readFile("rec/log.txt").rfind("Simulated bench in use", 0), 0u);
  EXPECT_NE(readFile("rec/certificate.html").find("<div class=\"simulated\">"), std::string::npos);
}
#endif

}  // namespace
}  // namespace quorin::cli
