// A device library whose boards and answers a test scripts: boards at device
// indices, a status for each operation, the volts each reference input reads
// for the code its target output was set to, and the flash word. Every call is
// recorded in order.
#pragma once

#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/device_library.h"

namespace quorin::testing {

class ScriptedDeviceLibrary : public DeviceLibrary {
 public:
  std::map<std::uint32_t, std::uint32_t> boards;  // device index -> product ID
  std::map<std::string, Status> statuses;         // operation name -> status to return
  // Status of DACSetChannelCal by channel, for calls with a file name.
  std::map<std::uint32_t, Status> uploadStatuses;

  // Volts read on input `channel` while its output is at `code`. The default
  // is a perfect target on the range last set.
  std::function<double(std::uint32_t channel, std::uint16_t code)> volts;

  std::uint16_t flashWord = 0xAAAA;
  std::uint32_t flashBytesRead = 2;

  std::vector<std::string> calls;
  // For each upload by file name: the Cal*.txt files present at that moment.
  std::vector<std::vector<std::string>> filesAtUpload;
  std::array<std::uint8_t, kAdcConfigSize> lastConfig{};
  std::uint32_t lastConfigSize = 0;

  Status QueryDeviceInfo(std::uint32_t device, std::uint32_t& productId, std::uint32_t,
                         std::uint32_t, std::uint32_t, std::uint32_t) override {
    const auto board = boards.find(device);
    if (board == boards.end()) return 1;
    productId = board->second;
    return 0;
  }
  Status ADC_SetConfig(std::uint32_t device, std::uint8_t* config, std::uint32_t& size) override {
    lastConfigSize = size;
    for (std::size_t i = 0; i < kAdcConfigSize; ++i) lastConfig[i] = config[i];
    return record("ADC_SetConfig(" + std::to_string(device) + ")");
  }
  Status ADC_SetCal(std::uint32_t device, const char* name) override {
    return record("ADC_SetCal(" + std::to_string(device) + "," + name + ")");
  }
  Status DACSetBoardRange(std::uint32_t device, std::uint32_t rangeCode) override {
    range_ = rangeCode;
    return record("DACSetBoardRange(" + std::to_string(device) + "," + std::to_string(rangeCode) +
                  ")");
  }
  Status DACSetChannelCal(std::uint32_t device, std::uint32_t channel, const char* name) override {
    const std::string file(name);
    const Status status = record("DACSetChannelCal(" + std::to_string(device) + "," +
                                 std::to_string(channel) + "," + file + ")");
    if (file == ":1TO1:") return status;
    std::vector<std::string> present;
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
      present.push_back(entry.path().filename().string());
    }
    filesAtUpload.push_back(present);
    const auto scripted = uploadStatuses.find(channel);
    return scripted == uploadStatuses.end() ? status : scripted->second;
  }
  Status KORVAX_FlashRead(std::uint32_t device, std::uint32_t address, std::uint32_t& byteCount,
                          std::uint16_t* buffer) override {
    char text[64];
    std::snprintf(text, sizeof text, "KORVAX_FlashRead(%u,0x%X,%u)", device, address, byteCount);
    byteCount = flashBytesRead;
    *buffer = flashWord;
    return record(text);
  }
  Status DACMultiDirect(std::uint32_t device, const DacEntry* entries,
                        std::uint32_t count) override {
    for (std::uint32_t k = 0; k < count; ++k) codes_.at(entries[k].channel) = entries[k].code;
    return record("DACMultiDirect(" + std::to_string(device) + "," +
                  std::to_string(entries[0].code) + "," + std::to_string(count) + ")");
  }
  Status ADC_GetScanV(std::uint32_t device, std::span<double, kScanInputs> out) override {
    const Status status = record("ADC_GetScanV(" + std::to_string(device) + ")");
    if (status != 0) return status;  // a failed scan writes nothing
    for (std::uint32_t k = 0; k < kScanInputs; ++k) {
      out[k] = volts ? volts(k, codes_[k]) : perfectVolts(codes_[k]);
    }
    return status;
  }
  Status DIO_Configure(std::uint32_t, std::uint32_t, std::uint8_t&, std::uint16_t&) override {
    return record("DIO_Configure");
  }
  Status DIO_WriteAll(std::uint32_t, std::uint16_t&) override { return record("DIO_WriteAll"); }
  Status DIO_ReadAll(std::uint32_t, std::uint16_t&) override { return record("DIO_ReadAll"); }

  // The volts a perfect target puts out for `code` on the range last set.
  double perfectVolts(std::uint16_t code) const {
    static constexpr double spans[] = {5, 10, 10, 20};
    static constexpr double offsets[] = {0, 0.5, 0, 0.5};
    const std::uint32_t range = range_ < 4 ? range_ : 0;
    return (code / 65536.0 - offsets[range]) * spans[range];
  }

 private:
  Status record(const std::string& call) {
    calls.push_back(call);
    const auto scripted = statuses.find(call.substr(0, call.find('(')));
    return scripted == statuses.end() ? 0 : scripted->second;
  }

  std::uint32_t range_ = 0;
  std::array<std::uint16_t, kScanInputs> codes_{};
};

}  // namespace quorin::testing
