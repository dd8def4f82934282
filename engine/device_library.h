// The board maker's device library as the rest of Quorin sees it.
//
// Every operation takes the board's device index (0 to 31) first and returns a
// status: 0 is success, anything else a failure whose meaning belongs to the
// library. Callers log the status and decide for themselves what to do with it.
#pragma once

#include <cstdint>
#include <span>

namespace quorin {

using Status = std::uint32_t;
inline constexpr Status kStatusOk = 0;

// Device indices the library answers for.
inline constexpr std::uint32_t kMaxDevices = 32;

// The reference board's configuration block: a range code per input (bytes 0 to
// 15) and four bytes of scan set-up (17 to 20).
inline constexpr std::uint32_t kAdcConfigSize = 21;

// Inputs delivered by one scan of the reference board.
inline constexpr std::size_t kScanInputs = 16;

// One record of DACMultiDirect: the output channel and the code it should output.
struct DacEntry {
  std::uint16_t channel;
  std::uint16_t code;
};

class DeviceLibrary {
 public:
  virtual ~DeviceLibrary() = default;

  // Status 0 and the product ID when a board answers at `device`. The four
  // further arguments are reserved outputs that Quorin never requests; it passes 0.
  virtual Status QueryDeviceInfo(std::uint32_t device, std::uint32_t& productId,
                                 std::uint32_t reserved1, std::uint32_t reserved2,
                                 std::uint32_t reserved3, std::uint32_t reserved4) = 0;

  // Applies a 21-byte configuration block; `size` holds 21 and is not read back.
  virtual Status ADC_SetConfig(std::uint32_t device, std::uint8_t* config, std::uint32_t& size) = 0;

  // With ":AUTO:" the reference board calibrates its own inputs.
  virtual Status ADC_SetCal(std::uint32_t device, const char* calFileName) = 0;

  // Selects the target's output range, code 0 to 3.
  virtual Status DACSetBoardRange(std::uint32_t device, std::uint32_t rangeCode) = 0;

  // ":1TO1:" loads the identity table into `channel`; any other text names a
  // correction file, relative to the current directory, whose table is loaded.
  virtual Status DACSetChannelCal(std::uint32_t device, std::uint32_t channel,
                                  const char* calFileName) = 0;

  // Reads flash from `byteAddress`; `byteCount` holds the buffer's size in bytes
  // on the way in and the number of bytes read on the way out.
  virtual Status KORVAX_FlashRead(std::uint32_t device, std::uint32_t byteAddress,
                                  std::uint32_t& byteCount, std::uint16_t* buffer) = 0;

  // Each of the first `entryCount` records' channel outputs its code once the
  // call returns.
  virtual Status DACMultiDirect(std::uint32_t device, const DacEntry* entries,
                                std::uint32_t entryCount) = 0;

  // One reading in volts per input, input n at index n.
  virtual Status ADC_GetScanV(std::uint32_t device, std::span<double, kScanInputs> volts) = 0;

  // Bit p of `outputMask` makes port p (bits 8p to 8p+7 of `data`) an output;
  // `data` carries the starting output levels.
  virtual Status DIO_Configure(std::uint32_t device, std::uint32_t reserved,
                               std::uint8_t& outputMask, std::uint16_t& data) = 0;

  // Each output port drives its byte of `data`.
  virtual Status DIO_WriteAll(std::uint32_t device, std::uint16_t& data) = 0;

  // `data` receives the levels of all 16 lines.
  virtual Status DIO_ReadAll(std::uint32_t device, std::uint16_t& data) = 0;
};

}  // namespace quorin
