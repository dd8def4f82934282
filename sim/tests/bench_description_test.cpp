/*
 * Tests how bench descriptions are read and checked, and that a SimulatedBench built from one
 * behaves as it says. Descriptions come from the shipped example file via loadBenchDescription, or
 * from JSON text via parseBenchDescription, which takes a file name used only in messages. Every
 * rejected input must raise one BenchDescriptionError whose message starts with the file name and
 * names the offending field path. The same checks must apply when a description built in code
 * reaches the SimulatedBench constructor. The last tests pin how operation names and product ids
 * are decoded.
 */
#include "sim/bench_description_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "sim/simulated_bench.h"
#include "sim/tests/bench_test_support.h"

namespace quorin::sim {
namespace {

// Resolved against QUORIN_SIM_SOURCE_DIR rather than the current directory, so the test finds the
// file wherever it runs from.
const std::filesystem::path kExample =
    std::filesystem::path(QUORIN_SIM_SOURCE_DIR) / "benches" / "example.json";

// The exact EXPECT_EQ on doubles relies on the parser giving the nearest double to each decimal in
// the file, as the C++ literals here do.
TEST(BenchDescription, TheShippedExampleLoadsWithEveryField) {
  const BenchDescription bench = loadBenchDescription(kExample);
  EXPECT_EQ(bench.seed, 42u);
  EXPECT_EQ(bench.noiseVolts, 0.00003);
  EXPECT_EQ(bench.groundDifferenceVolts, 0.012);
  EXPECT_EQ(bench.latencies.identityLoad, std::chrono::milliseconds(250));
  EXPECT_EQ(bench.latencies.upload, std::chrono::milliseconds(400));
  EXPECT_EQ(bench.latencies.scan, std::chrono::milliseconds(2));
  ASSERT_EQ(bench.boards.size(), 3u);
  EXPECT_EQ(bench.boards[0].productId, 0x8040u);
  EXPECT_EQ(bench.boards[0].offsetVolts, -0.003);
  // The second board in the list sits at device index 3, so list position and device index are not
  // the same thing.
  const BoardDescription& target = bench.boards[1];
  EXPECT_EQ(target.index, 3u);
  EXPECT_EQ(target.productId, 0x8064u);
  ASSERT_EQ(target.channels.size(), 8u);
  EXPECT_EQ(target.channels[1].bowVolts, 0.004);
  EXPECT_FALSE(target.channels[2].connected);
  EXPECT_TRUE(target.channels[3].connected);
  EXPECT_EQ(target.adInputsVolts[1], -1.25);
  EXPECT_EQ(target.dioLines[3], LineFault::StuckAt0);
  EXPECT_EQ(target.dioLines[12], LineFault::Broken);
  EXPECT_EQ(target.dioLines[4], LineFault::None);
  EXPECT_EQ(bench.boards[2].productId, 0x8080u);

  ASSERT_EQ(bench.faults.statuses.size(), 1u);
  EXPECT_EQ(bench.faults.statuses[0].operation, Operation::DIO_WriteAll);
  EXPECT_EQ(bench.faults.statuses[0].firstCall, 300u);
  EXPECT_EQ(bench.faults.statuses[0].lastCall, 300u);
  ASSERT_EQ(bench.faults.channelCals.size(), 1u);
  EXPECT_EQ(bench.faults.channelCals[0].loads, CalLoad::File);
  ASSERT_EQ(bench.faults.unplugs.size(), 1u);
  EXPECT_EQ(bench.faults.unplugs[0].afterCalls, 100u);
  ASSERT_EQ(bench.faults.readings.size(), 1u);
  // NaN never compares equal to itself, so only isnan can check it.
  EXPECT_TRUE(std::isnan(bench.faults.readings[0].volts));

  // And a bench can be built from it that behaves as described.
  SimulatedBench simulated(bench);
  std::uint32_t id = 0;
  EXPECT_EQ(simulated.QueryDeviceInfo(3, id, 0, 0, 0, 0), kStatusOk);
  EXPECT_EQ(id, 0x8064u);
  // An 8-channel target has channels 0 to 7, so channel 8 must be refused whatever file name is
  // given.
  EXPECT_NE(simulated.DACSetChannelCal(3, 8, ":1TO1:"), kStatusOk) << "an 8-channel target";
}

// Leaving every field out yields the default bench, whose second board has 16 channels.
TEST(BenchDescription, AnEmptyObjectIsTheDefaultBench) {
  const BenchDescription parsed = parseBenchDescription("{}", "empty.json");
  const BenchDescription defaults = defaultBenchDescription();
  ASSERT_EQ(parsed.boards.size(), defaults.boards.size());
  EXPECT_EQ(parsed.boards[1].channels.size(), 16u);
  EXPECT_EQ(parsed.boards[1].channels[5].gainError, defaults.boards[1].channels[5].gainError);
  EXPECT_EQ(parsed.noiseVolts, defaults.noiseVolts);
  EXPECT_EQ(parsed.seed, defaults.seed);
}

// A board that lists no channels gets an empty channel list and zero A/D inputs. An explicit empty
// board list gives no boards at all, whereas leaving "boards" out gives the default boards.
TEST(BenchDescription, ABoardWithoutDetailsIsIdealAndAnEmptyBoardListIsNoBoards) {
  const BenchDescription bench = parseBenchDescription(
      R"({"boards": [{"index": 4, "productId": 32864}], "noiseVolts": 0})", "ideal.json");
  ASSERT_EQ(bench.boards.size(), 1u);
  EXPECT_TRUE(bench.boards[0].channels.empty());
  EXPECT_EQ(bench.boards[0].adInputsVolts[0], 0.0);
  EXPECT_TRUE(parseBenchDescription(R"({"boards": []})", "none.json").boards.empty());
}

// field is a substring the error message must contain, not necessarily the whole message.
struct BadCase {
  const char* json;
  const char* field;  // what the message must name
};

// One malformed input per entry. For example, 0x8066 is a 4-channel target, so five channel
// objects are refused, and a reference board (0x8040) may list no channels at all. Duplicate keys
// are refused at every depth, even inside a nested array of a value.
const BadCase kBadCases[] = {
    {"{", "not valid JSON"},
    {"[]", "one JSON object"},
    {R"({"nosieVolts": 0})", "nosieVolts: is not a known field"},
    {R"({"noiseVolts": "small"})", "noiseVolts: must be a number"},
    {R"({"noiseVolts": -1})", "noiseVolts"},
    {R"({"noiseVolts": 1e400})", "1e400"},
    {R"({"groundDifferenceVolts": 1e300})", "groundDifferenceVolts"},
    {R"({"seed": 1.5})", "seed"},
    {R"({"seed": -3})", "seed"},
    {R"({"latencyMs": {"scan": 1e12}})", "latencyMs.scan"},
    {R"({"latencyMs": {"scans": 1}})", "latencyMs.scans"},
    {R"({"boards": {}})", "boards: must be a list"},
    {R"({"boards": [{"productId": 32832}]})", "boards[0].index: is required"},
    {R"({"boards": [{"index": 0}]})", "boards[0].productId: is required"},
    {R"({"boards": [{"index": 32, "productId": 32832}]})", "boards[0].index"},
    {R"({"boards": [{"index": 0, "productId": "0xZZ"}]})", "boards[0].productId"},
    {R"({"boards": [{"index": 0, "productId": "0x123456789"}]})", "boards[0].productId"},
    {R"({"boards": [{"index": 0, "productId": -1}]})", "boards[0].productId"},
    {R"({"boards": [{"index": 0, "productId": 99999999999}]})", "boards[0].productId"},
    {R"({"boards": [{"index": 1, "productId": 32832}, {"index": 1, "productId": 32864}]})",
     "boards[1].index"},
    {R"({"boards": [{"index": 0, "productId": 32832, "gainError": 2}]})", "boards[0].gainError"},
    {R"({"boards": [{"index": 1, "productId": "0x8066", "channels": [{}, {}, {}, {}, {}]}]})",
     "boards[0].channels"},
    {R"({"boards": [{"index": 0, "productId": "0x8040", "channels": [{}]}]})",
     "boards[0].channels"},
    {R"({"boards": [{"index": 1, "productId": "0x8060", "channels": [{}, {"gainError": "x"}]}]})",
     "boards[0].channels[1].gainError"},
    {R"({"boards": [{"index": 1, "productId": "0x8060", "channels": [{"offsetVolts": 500}]}]})",
     "boards[0].channels[0].offsetVolts"},
    {R"({"boards": [{"index": 1, "productId": "0x8060", "channels": [{"connected": 1}]}]})",
     "boards[0].channels[0].connected"},
    {R"({"boards": [{"index": 1, "productId": "0x8060", "adInputsVolts": [1, 2, 3]}]})",
     "boards[0].adInputsVolts"},
    {R"({"boards": [{"index": 1, "productId": "0x8060", "channels": [{"cubicVolts": 21}]}]})",
     "boards[0].channels[0].cubicVolts"},
    {R"({"boards": [{"index": 1, "productId": "0x8060",
                    "channels": [{"majorBitErrorsVolts": [0, 0, 0, 0, 0]}]}]})",
     "boards[0].channels[0].majorBitErrorsVolts"},
    {R"({"boards": [{"index": 1, "productId": "0x8060",
                    "channels": [{"majorBitErrorsVolts": [0, "x"]}]}]})",
     "boards[0].channels[0].majorBitErrorsVolts[1]"},
    {R"({"boards": [{"index": 1, "productId": "0x8060",
                    "channels": [{"majorBitErrorsVolts": [0, 0, -30]}]}]})",
     "boards[0].channels[0].majorBitErrorsVolts[2]"},
    {R"({"boards": [{"index": 1, "productId": "0x8060", "warmUpMs": -1}]})", "boards[0].warmUpMs"},
    {R"({"boards": [{"index": 1, "productId": "0x8060", "warmUpVolts": "hot"}]})",
     "boards[0].warmUpVolts"},
    {R"({"boards": [{"index": 1, "productId": "0x8060", "dioLines": [{"line": 16, "fault": "broken"}]}]})",
     "boards[0].dioLines[0].line"},
    {R"({"boards": [{"index": 1, "productId": "0x8060", "dioLines": [{"line": 2, "fault": "stuck"}]}]})",
     "boards[0].dioLines[0].fault"},
    {R"({"faults": {"statuses": [{"operation": "DIO_Write", "status": 1}]}})",
     "faults.statuses[0].operation"},
    {R"({"faults": {"statuses": [{"operation": "DIO_WriteAll", "firstCall": 0}]}})",
     "faults.statuses[0].firstCall"},
    {R"({"faults": {"statuses": [{"operation": "DIO_WriteAll", "firstCall": 5, "lastCall": 4}]}})",
     "faults.statuses[0].lastCall"},
    {R"({"faults": {"channelCals": [{"channel": 16}]}})", "faults.channelCals[0].channel"},
    {R"({"faults": {"channelCals": [{"channel": 1, "loads": "upload"}]}})",
     "faults.channelCals[0].loads"},
    {R"({"faults": {"unplugs": [{"device": 40}]}})", "faults.unplugs[0].device"},
    {R"({"faults": {"readings": [{"input": 3, "volts": "nah"}]}})", "faults.readings[0].volts"},
    {R"({"faults": {"readings": [{"input": 16, "volts": 1}]}})", "faults.readings[0].input"},
    {R"({"faults": {"glitches": []}})", "faults.glitches"},
    // A field written twice would quietly take its second value.
    {R"({"seed": 1, "seed": 2})", "seed: appears more than once"},
    {R"({"latencyMs": {"scan": 1, "scan": 1}})", "latencyMs.scan: appears more than once"},
    {R"({"boards": [{"index": 0, "productId": 32832, "index": 1}]})",
     "boards[0].index: appears more than once"},
    {R"({"boards": [{"index": 0, "productId": 32832}, {"index": 1, "productId": 32864,
                    "adInputsVolts": [1, 2], "productId": 32864}]})",
     "boards[1].productId: appears more than once"},
    {R"({"faults": {"readings": [{"input": 3, "volts": [1, [2], {"a": 1, "a": 2}]}]}})",
     "faults.readings[0].volts[2].a: appears more than once"},
    {R"({"boards": [], "faults": {}, "boards": []})", "boards: appears more than once"},
};

// ADD_FAILURE, unlike FAIL, lets the loop go on, so one accepted case does not hide the others.
TEST(BenchDescription, EveryBadFileGivesOneErrorNamingTheFileAndTheField) {
  for (const BadCase& c : kBadCases) {
    try {
      parseBenchDescription(c.json, "bench.json");
      ADD_FAILURE() << "accepted: " << c.json;
    } catch (const BenchDescriptionError& e) {
      const std::string message = e.what();
      // rfind with start position 0 only matches at the beginning, so this checks the message
      // starts with the file name.
      EXPECT_EQ(message.rfind("bench.json: ", 0), 0u) << message;
      EXPECT_NE(message.find(c.field), std::string::npos) << c.json << " gave: " << message;
    }
  }
}

// Runs in a fresh temporary directory so that the relative names below resolve there and leave
// nothing behind.
TEST(BenchDescription, FilesThatCannotBeReadAreNamed) {
  testing::InTemporaryDirectory directory;
  auto messageOf = [](const std::filesystem::path& path) -> std::string {
    try {
      loadBenchDescription(path);
    } catch (const BenchDescriptionError& e) {
      return e.what();
    }
    return "accepted";
  };
  // The message is the path, then "cannot be opened", then the system's reason in parentheses.
  EXPECT_EQ(messageOf("missing.json"),
            "missing.json: cannot be opened (No such file or directory)");
  std::filesystem::create_directory("folder.json");
  EXPECT_EQ(messageOf("folder.json").rfind("folder.json: ", 0), 0u);
#ifdef _WIN32
  // Windows refuses to open a folder as a file as it refuses a file it guards.
  const char* const folderReason = "(Permission denied)";
#else
  const char* const folderReason = "(Is a directory)";
#endif
  EXPECT_NE(messageOf("folder.json").find(folderReason), std::string::npos)
      << messageOf("folder.json");
  // A file of about 1 MiB, only spaces between the braces, is refused for its size before any
  // parsing.
  testing::writeFile("huge.json", "{" + std::string(1 << 20, ' ') + "}");
  EXPECT_NE(messageOf("huge.json").find("huge.json: larger"), std::string::npos);
  // A file that opens but has bad content still gets its own name as the prefix.
  testing::writeFile("bad.json", R"({"seed": "x"})");
  EXPECT_NE(messageOf("bad.json").find("bad.json: seed"), std::string::npos);
}

// The constructor runs the same checks as the parser. A NaN gain error must be reported under the
// same field path a JSON file would use.
TEST(BenchDescription, DescriptionsBuiltInCodeAreCheckedToo) {
  BenchDescription description = defaultBenchDescription();
  description.boards[1].index = 0;
  EXPECT_THROW(SimulatedBench{description}, BenchDescriptionError);
  description = defaultBenchDescription();
  description.boards[1].channels[4].gainError = std::nan("");
  try {
    SimulatedBench bench(description);
    FAIL() << "accepted a NaN gain error";
  } catch (const BenchDescriptionError& e) {
    EXPECT_NE(std::string(e.what()).find("boards[1].channels[4].gainError"), std::string::npos);
  }
}

// Casts every value from 0 to kOperationCount - 1. The lowercase name yields nothing, so name
// lookup is case-sensitive.
TEST(BenchDescription, OperationNamesRoundTrip) {
  for (std::size_t i = 0; i < kOperationCount; ++i) {
    const auto operation = static_cast<Operation>(i);
    EXPECT_EQ(operationFromName(operationName(operation)), operation);
  }
  EXPECT_EQ(operationFromName("dio_readall"), std::nullopt);
}

// Checks both ends of the reference and target id spans and the ids just outside them. The channel
// count steps down by 4 for every 2 in the low byte: 0x8060 has 16, 0x8062 has 12, 0x8064 has 8
// and 0x8066 has 4. 0x807F also has 4.
TEST(BenchDescription, ProductIdsDecodeAsDiscoveryReadsThem) {
  EXPECT_EQ(boardKind(0x8040), BoardKind::Reference);
  EXPECT_EQ(boardKind(0x805F), BoardKind::Reference);
  EXPECT_EQ(boardKind(0x8060), BoardKind::Target);
  EXPECT_EQ(boardKind(0x807F), BoardKind::Target);
  EXPECT_EQ(boardKind(0x803F), BoardKind::Other);
  EXPECT_EQ(boardKind(0x8080), BoardKind::Other);
  EXPECT_EQ(targetChannelCount(0x8060), 16u);
  EXPECT_EQ(targetChannelCount(0x8062), 12u);
  EXPECT_EQ(targetChannelCount(0x8064), 8u);
  EXPECT_EQ(targetChannelCount(0x8066), 4u);
  EXPECT_EQ(targetChannelCount(0x807F), 4u);
  EXPECT_TRUE(targetHasAdInputs(0x8066));
  EXPECT_FALSE(targetHasAdInputs(0x8061));
}

}  // namespace
}  // namespace quorin::sim
