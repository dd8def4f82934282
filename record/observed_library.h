// The device library as a recorded run is handed it: every call passes
// through unchanged, and what the record needs of the answers is kept on the
// way (the product ID of every board that answered).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "engine/device_library.h"

namespace quorin::record {

class ObservedLibrary final : public DeviceLibrary {
 public:
  explicit ObservedLibrary(DeviceLibrary& library) : library_(library) {}

  // The product ID the board at `device` last answered with; none when no
  // board answered there.
  std::optional<std::uint32_t> productId(std::int32_t device) const;

  Status QueryDeviceInfo(std::uint32_t device, std::uint32_t& productId, std::uint32_t reserved1,
                         std::uint32_t reserved2, std::uint32_t reserved3,
                         std::uint32_t reserved4) override;
  Status ADC_SetConfig(std::uint32_t device, std::uint8_t* config, std::uint32_t& size) override {
    return library_.ADC_SetConfig(device, config, size);
  }
  Status ADC_SetCal(std::uint32_t device, const char* calFileName) override {
    return library_.ADC_SetCal(device, calFileName);
  }
  Status DACSetBoardRange(std::uint32_t device, std::uint32_t rangeCode) override {
    return library_.DACSetBoardRange(device, rangeCode);
  }
  Status DACSetChannelCal(std::uint32_t device, std::uint32_t channel,
                          const char* calFileName) override {
    return library_.DACSetChannelCal(device, channel, calFileName);
  }
  Status KORVAX_FlashRead(std::uint32_t device, std::uint32_t byteAddress, std::uint32_t& byteCount,
                          std::uint16_t* buffer) override {
    return library_.KORVAX_FlashRead(device, byteAddress, byteCount, buffer);
  }
  Status DACMultiDirect(std::uint32_t device, const DacEntry* entries,
                        std::uint32_t entryCount) override {
    return library_.DACMultiDirect(device, entries, entryCount);
  }
  Status ADC_GetScanV(std::uint32_t device, std::span<double, kScanInputs> volts) override {
    return library_.ADC_GetScanV(device, volts);
  }
  Status DIO_Configure(std::uint32_t device, std::uint32_t reserved, std::uint8_t& outputMask,
                       std::uint16_t& data) override {
    return library_.DIO_Configure(device, reserved, outputMask, data);
  }
  Status DIO_WriteAll(std::uint32_t device, std::uint16_t& data) override {
    return library_.DIO_WriteAll(device, data);
  }
  Status DIO_ReadAll(std::uint32_t device, std::uint16_t& data) override {
    return library_.DIO_ReadAll(device, data);
  }

 private:
  DeviceLibrary& library_;
  std::map<std::uint32_t, std::uint32_t> productIds_;
};

}  // namespace quorin::record
