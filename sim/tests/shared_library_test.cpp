// The simulated bench loaded the way the program loads the board maker's
// library: by path, through the eleven exported C functions.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cmath>
#include <optional>
#include <string>

#include "engine/shared_device_library.h"
#include "sim/tests/bench_test_support.h"

namespace quorin::sim {
namespace {

#ifdef _WIN32
// The C runtime's own copy of the environment, which getenv reads, in the
// program and in the DLL alike (both use the system's C runtime); an empty
// value removes the variable.
void setVariable(const char* name, const char* value) {
  _putenv_s(name, value);
}
void unsetVariable(const char* name) {
  _putenv_s(name, "");
}
#else
void setVariable(const char* name, const char* value) {
  setenv(name, value, 1);
}
void unsetVariable(const char* name) {
  unsetenv(name);
}
#endif

// The exported bench reads QUORIN_SIM_BENCH when it is loaded into a process
// afresh; each test sets it for its own load and puts it back afterwards.
class BenchVariable {
 public:
  explicit BenchVariable(const std::optional<std::string>& value) {
    if (const char* old = getenv("QUORIN_SIM_BENCH")) previous_ = old;
    if (value) {
      setVariable("QUORIN_SIM_BENCH", value->c_str());
    } else {
      unsetVariable("QUORIN_SIM_BENCH");
    }
  }
  ~BenchVariable() {
    if (previous_) {
      setVariable("QUORIN_SIM_BENCH", previous_->c_str());
    } else {
      unsetVariable("QUORIN_SIM_BENCH");
    }
  }
  BenchVariable(const BenchVariable&) = delete;
  BenchVariable& operator=(const BenchVariable&) = delete;

 private:
  std::optional<std::string> previous_;
};

TEST(SimulatedBenchLibrary, DefaultBenchCalibratesEndToEndThroughTheCFunctions) {
  testing::InTemporaryDirectory directory;
  BenchVariable variable(std::nullopt);
  SharedDeviceLibrary library(QUORIN_SIM_LIBRARY);

  std::uint32_t id = 0;
  ASSERT_EQ(library.QueryDeviceInfo(0, id, 0, 0, 0, 0), kStatusOk);
  EXPECT_EQ(id, 0x8040u);
  ASSERT_EQ(library.QueryDeviceInfo(1, id, 0, 0, 0, 0), kStatusOk);
  EXPECT_EQ(id, 0x8060u);
  EXPECT_NE(library.QueryDeviceInfo(2, id, 0, 0, 0, 0), kStatusOk);

  testing::configureReference(library, 0, 1);  // ±10 V
  ASSERT_EQ(library.DACSetBoardRange(1, 3), kStatusOk);
  ASSERT_EQ(library.DACSetChannelCal(1, 0, ":1TO1:"), kStatusOk);
  std::uint16_t word = 0;
  std::uint32_t count = 2;
  ASSERT_EQ(library.KORVAX_FlashRead(1, 0x15554, count, &word), kStatusOk);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(word, 0xAAAA);

  // Channel 0 of the default bench: +0.25 % and +23 mV, as the exported
  // bench shows them.
  const DacEntry entries[] = {{0, 0xF000}};
  ASSERT_EQ(library.DACMultiDirect(1, entries, 1), kStatusOk);
  const auto volts = testing::scan(library, 0);
  EXPECT_NEAR(volts[0], 8.75 * 1.0025 + 0.023, 0.001);

  // A correction file through the C boundary.
  CorrectionTable shifted{};
  for (std::size_t i = 0; i < shifted.size(); ++i) {
    shifted[i] = static_cast<std::uint16_t>(i > 0 ? i - 1 : 0);
  }
  testing::writeFile("Cal0.txt", testing::correctionFileText(shifted));
  ASSERT_EQ(library.DACSetChannelCal(1, 0, "Cal0.txt"), kStatusOk);
  ASSERT_EQ(library.KORVAX_FlashRead(1, 0x15554, count, &word), kStatusOk);
  EXPECT_EQ(word, 0xAAA9);
  testing::writeFile("Bad.txt", "$0000\r\n");
  EXPECT_NE(library.DACSetChannelCal(1, 0, "Bad.txt"), kStatusOk);

  std::array<double, kScanInputs> target{};
  ASSERT_EQ(library.ADC_GetScanV(1, target), kStatusOk);
  EXPECT_EQ(target[0], 2.5);
  EXPECT_EQ(target[1], -1.25);

  std::uint8_t mask = 1;
  std::uint16_t data = 0xFFFF;
  ASSERT_EQ(library.DIO_Configure(1, 0, mask, data), kStatusOk);
  data = 0x0042;
  ASSERT_EQ(library.DIO_WriteAll(1, data), kStatusOk);
  data = 0;
  ASSERT_EQ(library.DIO_ReadAll(1, data), kStatusOk);
  EXPECT_EQ(data, 0x4242);
}

TEST(SimulatedBenchLibrary, ReadsTheBenchFileNamedByTheEnvironment) {
  testing::InTemporaryDirectory directory;
  testing::writeFile("bench.json", R"({
    "boards": [{"index": 7, "productId": "0x8041"}, {"index": 9, "productId": "0x8067"}],
    "faults": {"statuses": [{"operation": "DIO_ReadAll", "status": 77}]}
  })");
  BenchVariable variable((directory.path() / "bench.json").string());
  SharedDeviceLibrary library(QUORIN_SIM_LIBRARY);
  std::uint32_t id = 0;
  EXPECT_NE(library.QueryDeviceInfo(0, id, 0, 0, 0, 0), kStatusOk);
  ASSERT_EQ(library.QueryDeviceInfo(9, id, 0, 0, 0, 0), kStatusOk);
  EXPECT_EQ(id, 0x8067u);
  std::uint16_t data = 0;
  EXPECT_EQ(library.DIO_ReadAll(9, data), 77u);
}

TEST(SimulatedBenchLibrary, ABadBenchFileLeavesAnEmptyBench) {
  testing::InTemporaryDirectory directory;
  testing::writeFile("broken.json", R"({"boards": [{"index": 99}]})");
  BenchVariable variable((directory.path() / "broken.json").string());
  SharedDeviceLibrary library(QUORIN_SIM_LIBRARY);
  for (std::uint32_t index = 0; index < kMaxDevices; ++index) {
    std::uint32_t id = 0;
    EXPECT_NE(library.QueryDeviceInfo(index, id, 0, 0, 0, 0), kStatusOk) << index;
  }
}

}  // namespace
}  // namespace quorin::sim
