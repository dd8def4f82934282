/*
 * Checks that SharedDeviceLibrary loads a device library at run time and passes every argument and
 * result of each wrapped function through unchanged. It also checks the errors it throws when
 * loading fails. Each failure is a DeviceLibraryLoadError whose message must name the path, the
 * missing function, or how to name a file found only in the current folder.
 */
#include "engine/shared_device_library.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>

#include "engine/errors.h"
#include "engine/testing/scratch_dir.h"

namespace quorin {
namespace {

TEST(SharedDeviceLibrary, PassesEveryArgumentAndResultThroughTheCFunctions) {
  // Opens the library by the full path given to the build.
  SharedDeviceLibrary library(QUORIN_TEST_LIBRARY);

  std::uint32_t productId = 0;
  // Output arguments are passed by reference and are read after the call.
  EXPECT_EQ(library.QueryDeviceInfo(3, productId, 0, 0, 0, 0), 0u);
  EXPECT_EQ(productId, 0x8061u);
  // Index 4 must return a nonzero status, so the wrapper does not turn every result into success.
  EXPECT_NE(library.QueryDeviceInfo(4, productId, 0, 0, 0, 0), 0u);

  std::array<std::uint8_t, kAdcConfigSize> config{};
  config[17] = 0x15;
  std::uint32_t size = kAdcConfigSize;
  // The size goes in by reference, as the wrapped function may report a size back.
  EXPECT_EQ(library.ADC_SetConfig(3, config.data(), size), 0u);
  EXPECT_EQ(library.ADC_SetCal(3, ":AUTO:"), 0u);
  EXPECT_EQ(library.DACSetBoardRange(3, 3), 0u);
  EXPECT_EQ(library.DACSetChannelCal(3, 10, "CalA.txt"), 100u + 10u + 8u);

  std::uint16_t word = 0;
  std::uint32_t count = 0;
  EXPECT_EQ(library.KORVAX_FlashRead(3, 0x15554, count, &word), 0u);
  EXPECT_EQ(word, 0xAAAA);
  EXPECT_EQ(count, 2u);

  const DacEntry entries[] = {{1, 0x1000}, {2, 0xF000}};
  // The expected value combines both entries' channels and values, so each field of every entry
  // must reach the library.
  EXPECT_EQ(library.DACMultiDirect(3, entries, 2), 0x10000u + 0x1000u + 0x20000u + 0xF000u);

  std::array<double, kScanInputs> volts{};
  // The volts are filled in place through a fixed-size array of kScanInputs doubles.
  EXPECT_EQ(library.ADC_GetScanV(3, volts), 0u);
  EXPECT_DOUBLE_EQ(volts[15], 3 + 7.5 + 100.0);

  std::uint8_t mask = 2;
  std::uint16_t data = 0xFFFF;
  // Each expected status is built from the arguments passed in, so a dropped or swapped argument
  // changes it.
  EXPECT_EQ(library.DIO_Configure(3, 0, mask, data), 0x2FFFFu);
  data = 0x0101;
  EXPECT_EQ(library.DIO_WriteAll(3, data), 0x0101u);
  data = 0;
  EXPECT_EQ(library.DIO_ReadAll(3, data), 0u);
  EXPECT_EQ(data, 0xBEEF);
}

TEST(SharedDeviceLibrary, MissingLibraryNamesItsPath) {
  try {
    // An absolute path that cannot exist, so loading fails and the message must name it.
    SharedDeviceLibrary library("/nonexistent/libkorvax.so");
    FAIL() << "loaded a library that does not exist";
  } catch (const DeviceLibraryLoadError& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent/libkorvax.so"), std::string::npos)
        << e.what();
  }
}

// A bare name is never loaded from the current folder; where the file is
// there, the message says how to name it. The maker's own name gets no such
// advice: a file planted under it is what the search keeps out.
TEST(SharedDeviceLibrary, ABareNameFoundOnlyInTheCurrentFolderSaysHowToNameIt) {
  testing::ScratchDir dir;
  std::filesystem::copy_file(QUORIN_TEST_LIBRARY, "k.so");
  // A library is also placed under the default name, so that name is tried with a real file in the
  // current folder.
  std::filesystem::copy_file(QUORIN_TEST_LIBRARY, defaultDeviceLibraryName());
#ifdef _WIN32
  const std::string advice = "give it as .\\k.so";
#else
  const std::string advice = "give it as ./k.so";
#endif
  for (const std::string& name :
       {std::string("k.so"), std::string(defaultDeviceLibraryName()), std::string("absent.so")}) {
    try {
      SharedDeviceLibrary library(name);
      ADD_FAILURE() << name << " was loaded from the current folder";
    } catch (const DeviceLibraryLoadError& e) {
      const std::string text = e.what();
      // Only k.so gets the advice. absent.so is not in the folder, and the default name is refused
      // without advice.
      EXPECT_EQ(text.find(advice) != std::string::npos, name == "k.so") << text;
      EXPECT_EQ(text.find("in the current folder") != std::string::npos, name == "k.so") << text;
    }
  }
}

TEST(SharedDeviceLibrary, MissingFunctionNamesTheLibraryAndTheFunction) {
  try {
    // The constructor resolves every function when it loads, so a single missing one fails the
    // whole load rather than a later call.
    SharedDeviceLibrary library(QUORIN_TEST_LIBRARY_PARTIAL);
    FAIL() << "loaded a library without DIO_ReadAll";
  } catch (const DeviceLibraryLoadError& e) {
    const std::string text = e.what();
    EXPECT_NE(text.find(QUORIN_TEST_LIBRARY_PARTIAL), std::string::npos) << text;
    EXPECT_NE(text.find("DIO_ReadAll"), std::string::npos) << text;
  }
}

TEST(SharedDeviceLibrary, DefaultNameIsThePlatformsLibraryName) {
#if defined(_WIN32)
  EXPECT_STREQ(defaultDeviceLibraryName(), "KORVAX.dll");
#else
  EXPECT_STREQ(defaultDeviceLibraryName(), "libkorvax.so");
#endif
}

}  // namespace
}  // namespace quorin
