// Helpers shared by the simulated bench's tests.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "engine/device_library.h"
#include "engine/testing/scratch_dir.h"
#include "sim/correction_file.h"

namespace quorin::sim::testing {

// Correction files are named relative to the current directory, so each test
// that writes one runs in a fresh directory of its own and leaves no trace.
class InTemporaryDirectory {
 public:
  InTemporaryDirectory();
  ~InTemporaryDirectory();
  InTemporaryDirectory(const InTemporaryDirectory&) = delete;
  InTemporaryDirectory& operator=(const InTemporaryDirectory&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path previous_;
  std::filesystem::path path_;
};

// A correction file as the board expects it, written here rather than by the
// engine, so the bench is checked against the format itself.
std::string correctionFileText(const CorrectionTable& table);
using quorin::testing::writeFile;

std::array<double, kScanInputs> scan(DeviceLibrary& library, std::uint32_t device);

// ADC_SetConfig with one range code on every input, then ":AUTO:".
void configureReference(DeviceLibrary& library, std::uint32_t device, std::uint8_t rangeCode);

}  // namespace quorin::sim::testing
