// A run that asks for none of --points, --scans and --max-drift is the
// design's run, byte for byte: every log line quorin-cal prints and every
// correction file it writes are pinned here by their SHA-256, as the program
// printed and wrote them before tables could follow a measured curve. The
// clock is a manual one, so that the elapsed-time lines are the same in every
// run; the simulated benches are seeded, so that every reading is.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli/quorin_cal.h"
#include "engine/cal_file.h"
#include "engine/testing/manual_clock.h"
#include "engine/testing/scratch_dir.h"
#include "record/sha256.h"
#include "sim/bench_description_json.h"
#include "sim/simulated_bench.h"

namespace quorin::cli {
namespace {

using quorin::testing::ManualClock;
using quorin::testing::readFile;
using quorin::testing::ScratchDir;

struct Printed {
  int status = -1;
  std::string logSha256;    // of standard output, the log and the verification table
  std::string filesSha256;  // of every correction file's name and SHA-256, channel by channel
};

// `bench`: empty for the default bench, a file of sim/benches, or the JSON itself.
Printed runOn(const std::string& bench, const std::vector<std::string>& args) {
  ScratchDir dir;
  sim::BenchDescription description = sim::defaultBenchDescription();
  if (!bench.empty() && bench.front() == '{') {
    description = sim::parseBenchDescription(bench, "bench");
  } else if (!bench.empty()) {
    description =
        sim::loadBenchDescription(std::string(QUORIN_SOURCE_DIR) + "/sim/benches/" + bench);
  }
  sim::SimulatedBench boards(description);
  ManualClock clock;
  clock.stepPerCounterRead = 1'000'000;
  std::ostringstream out;
  std::ostringstream err;
  Printed printed;
  printed.status = runCalibration(parseOptions(args), boards, clock, '.', out, err);
  printed.logSha256 = sha256Hex(out.str());
  std::string files;
  for (int ch = 0; ch < 16; ++ch) {
    if (std::filesystem::exists(CalFileName(ch))) {
      files += CalFileName(ch) + " " + sha256Hex(readFile(CalFileName(ch))) + "\n";
    }
  }
  printed.filesSha256 = sha256Hex(files);
  return printed;
}

// Channels 1 and 6 bowed by 26 and 20 counts at mid-scale, which a
// straight line leaves in place.
constexpr const char* kBowedBench = R"({"seed": 5, "boards": [
  {"index": 0, "productId": "0x8040", "gainError": 0.0008, "offsetVolts": -0.003},
  {"index": 1, "productId": "0x8064", "channels": [
    {"gainError": 0.0025, "offsetVolts": 0.023},
    {"gainError": -0.0018, "offsetVolts": -0.017, "bowVolts": 0.004},
    {"gainError": 0.0032, "offsetVolts": 0.041},
    {"gainError": -0.0041, "offsetVolts": -0.032},
    {"gainError": 0.0012, "offsetVolts": 0.012},
    {"gainError": -0.0027, "offsetVolts": -0.045},
    {"gainError": 0.0036, "offsetVolts": 0.028, "bowVolts": -0.003},
    {"gainError": -0.0009, "offsetVolts": -0.008}]}]})";

TEST(DesignRun, WithoutTheCurveOptionsEveryLogLineAndFileIsAsBefore) {
  struct Case {
    const char* name;
    const char* bench;
    std::vector<std::string> args;
    int status;
    const char* logSha256;
    const char* filesSha256;
  };
  const Case cases[] = {
      {.name = "a plain run",
       .bench = "",
       .args = {},
       .status = kExitCompleted,
       .logSha256 = "05b4817a5b9cf39826d2cde77f5088a9007ea849ab1b87f94e6cf63e95f176f8",
       .filesSha256 = "75bf8a065122c6e102db347122d615d6b75dad98e13ef3895a50212477781fbe"},
      {.name = "bowed channels measured as found and as left, outside the tolerance",
       .bench = kBowedBench,
       .args = {"--as-found", "--verify", "--tolerance", "2"},
       .status = kExitEndedEarly,
       .logSha256 = "251771ea971321cfb7825f065bff97d7e08626b40ffa4312776857a998662c28",
       .filesSha256 = "90897682ce268e8bfbe92b61d7fe7ddc2805cd1f06f2d3b38ac6962dbbaa2f00"},
      {.name = "a ground offset, the ±10 V range and some channels",
       .bench = "bipolar-offset.json",
       .args = {"--offset", "-0.0123", "--range", "3", "--channels", "0-3,7,10", "--verify"},
       .status = kExitCompleted,
       .logSha256 = "ebcecafd26890e090e5def3849058e812e4df97e43235a196ca43f8133ca38df",
       .filesSha256 = "4b0b343594fd757e046fce6ff9f0fb358fdd6ebbe7b242156bdbb13dc45a5d56"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Printed printed = runOn(c.bench, c.args);
    EXPECT_EQ(printed.status, c.status);
    EXPECT_EQ(printed.logSha256, c.logSha256);
    EXPECT_EQ(printed.filesSha256, c.filesSha256);
  }
}

}  // namespace
}  // namespace quorin::cli
