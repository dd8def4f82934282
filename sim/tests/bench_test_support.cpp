/*
 * Test helpers for the bench. InTemporaryDirectory makes a new folder, switches the current
 * directory to it, and on destruction switches back and deletes the folder. The other helpers
 * write correction tables as text, scan a device's inputs, and set a reference to one range before
 * self-calibrating it.
 */
#include "sim/tests/bench_test_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

namespace quorin::sim::testing {

InTemporaryDirectory::InTemporaryDirectory() : previous_(std::filesystem::current_path()) {
#ifdef _WIN32
  // No mkdtemp: a random name, taken only if the folder could be made new.
  std::random_device random;
  // create_directory returns false when the folder already exists, so a name is taken only once it
  // is known to be new. After 100 tries it gives up.
  for (int attempt = 0;; ++attempt) {
    if (attempt == 100) throw std::runtime_error("cannot make a temporary folder");
    path_ = std::filesystem::temp_directory_path() /
            ("quorin-sim-" + std::to_string(random()) + std::to_string(random()));
    if (std::filesystem::create_directory(path_)) break;
  }
#else
  // mkdtemp replaces the XXXXXX in place, so afterwards the pattern holds the real path.
  std::string pattern = (std::filesystem::temp_directory_path() / "quorin-sim-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
#endif
  std::filesystem::current_path(path_);
}

// Errors are ignored so the destructor never throws. The directory is switched back before removal
// so the folder is not the current one while it is deleted.
InTemporaryDirectory::~InTemporaryDirectory() {
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::string correctionFileText(const CorrectionTable& table) {
  std::string text;
  text.reserve(kCorrectionFileSize);
  // Eight bytes hold "$", four hex digits, CR, LF and the terminating NUL.
  char line[8];
  for (const std::uint16_t entry : table) {
    // An entry of 0x0ABC becomes the line "$0ABC" ended by CR LF.
    std::snprintf(line, sizeof line, "$%04X\r\n", static_cast<unsigned>(entry));
    text += line;
  }
  return text;
}

std::array<double, kScanInputs> scan(DeviceLibrary& library, std::uint32_t device) {
  std::array<double, kScanInputs> volts{};
  // A failing status is recorded, but the zeroed array is still returned so the test can go on.
  EXPECT_EQ(library.ADC_GetScanV(device, volts), kStatusOk);
  return volts;
}

void configureReference(DeviceLibrary& library, std::uint32_t device, std::uint8_t rangeCode) {
  std::array<std::uint8_t, kAdcConfigSize> config{};
  config.fill(rangeCode);
  config[16] = 0;
  config[17] = 0x15;
  config[18] = 0xF0;
  config[19] = 0xFF;
  config[20] = 0x00;
  std::uint32_t size = kAdcConfigSize;
  // ASSERT_EQ returns from this function on failure, so ":AUTO:" is never sent to a device that
  // refused the configuration.
  ASSERT_EQ(library.ADC_SetConfig(device, config.data(), size), kStatusOk);
  ASSERT_EQ(library.ADC_SetCal(device, ":AUTO:"), kStatusOk);
}

}  // namespace quorin::sim::testing
