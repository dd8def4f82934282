// A whole bench in process: reference and target boards at their device
// indices, the target's outputs wired to the reference's inputs, errors that a
// calibration really corrects, noise, digital loopback wiring and faults.
// sim/README.md describes the behaviour in full.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "engine/device_library.h"
#include "sim/bench_description.h"
#include "sim/correction_file.h"

namespace quorin::sim {

// Statuses of the bench's own; injected faults answer whatever they were given.
inline constexpr Status kStatusNoBoard = 1;           // nothing (or nothing any more) at the index
inline constexpr Status kStatusNotSupported = 2;      // that board has no such function
inline constexpr Status kStatusBadArgument = 3;       // channel, range, address, text, ...
inline constexpr Status kStatusCalFileRejected = 4;   // missing, unreadable or malformed file
inline constexpr Status kStatusInternalError = 0xFF;  // only the exported C functions use it

// The target's digital I/O as the lines stand.
struct DioState {
  std::uint8_t outputMask = 0;   // bit p: port p drives
  std::uint16_t outputWord = 0;  // what the output ports were last told to drive
  std::uint16_t lineLevels = 0;  // what DIO_ReadAll would answer now
};

class SimulatedBench final : public DeviceLibrary {
 public:
  // Throws BenchDescriptionError for a description no bench can be built from.
  explicit SimulatedBench(const BenchDescription& description = defaultBenchDescription());
  ~SimulatedBench() override;
  SimulatedBench(const SimulatedBench&) = delete;
  SimulatedBench& operator=(const SimulatedBench&) = delete;

  Status QueryDeviceInfo(std::uint32_t device, std::uint32_t& productId, std::uint32_t reserved1,
                         std::uint32_t reserved2, std::uint32_t reserved3,
                         std::uint32_t reserved4) override;
  Status ADC_SetConfig(std::uint32_t device, std::uint8_t* config, std::uint32_t& size) override;
  Status ADC_SetCal(std::uint32_t device, const char* calFileName) override;
  Status DACSetBoardRange(std::uint32_t device, std::uint32_t rangeCode) override;
  Status DACSetChannelCal(std::uint32_t device, std::uint32_t channel,
                          const char* calFileName) override;
  Status KORVAX_FlashRead(std::uint32_t device, std::uint32_t byteAddress, std::uint32_t& byteCount,
                          std::uint16_t* buffer) override;
  Status DACMultiDirect(std::uint32_t device, const DacEntry* entries,
                        std::uint32_t entryCount) override;
  Status ADC_GetScanV(std::uint32_t device, std::span<double, kScanInputs> volts) override;
  Status DIO_Configure(std::uint32_t device, std::uint32_t reserved, std::uint8_t& outputMask,
                       std::uint16_t& data) override;
  Status DIO_WriteAll(std::uint32_t device, std::uint16_t& data) override;
  Status DIO_ReadAll(std::uint32_t device, std::uint16_t& data) override;

  // Faults injected while the bench runs, on top of those of its description.
  void injectFault(const StatusFault& fault);
  void injectFault(const ChannelCalFault& fault);
  void injectFault(const UnplugFault& fault);
  void injectFault(const ReadingFault& fault);
  void clearFaults();  // also plugs unplugged boards back in

  // What happened, for tests. Asking about a board or channel that does not
  // exist throws std::out_of_range.
  std::uint64_t callCount(Operation operation) const;
  const CorrectionTable& channelTable(std::uint32_t device, std::uint32_t channel) const;
  // The code last asked of the channel by DACMultiDirect; none since power-up.
  std::optional<std::uint16_t> lastOutputCode(std::uint32_t device, std::uint32_t channel) const;
  // The voltage at the channel's output pin, without ground difference or noise.
  double outputVolts(std::uint32_t device, std::uint32_t channel) const;
  // The target range code last set; none since power-up.
  std::optional<std::uint32_t> boardRange(std::uint32_t device) const;
  // The reference's configuration block last applied; none since power-up.
  std::optional<std::array<std::uint8_t, kAdcConfigSize>> adcConfig(std::uint32_t device) const;
  // Whether ADC_SetCal(":AUTO:") has calibrated every input for its present range.
  bool selfCalibrated(std::uint32_t device) const;
  DioState dioState(std::uint32_t device) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quorin::sim
