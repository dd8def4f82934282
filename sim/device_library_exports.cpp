// The simulated bench behind the device library's eleven C functions. The
// bench is built on the first call: from the JSON file that QUORIN_SIM_BENCH
// names, or the default bench when the variable is unset or empty.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <type_traits>

#include "engine/device_library_abi.h"
#include "sim/bench_description_json.h"
#include "sim/simulated_bench.h"

#if defined(_WIN32)
#define QUORIN_EXPORT extern "C" __declspec(dllexport)
#else
#define QUORIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

using quorin::sim::BenchDescription;
using quorin::sim::SimulatedBench;

std::unique_ptr<SimulatedBench> makeBench() {
  const char* path = std::getenv("QUORIN_SIM_BENCH");
  if (path == nullptr || *path == '\0') {
    return std::make_unique<SimulatedBench>();
  }
  try {
    return std::make_unique<SimulatedBench>(quorin::sim::loadBenchDescription(path));
  } catch (const std::exception& e) {
    // The C functions can only answer statuses, so the reason goes to the
    // console, and the bench stays empty: every board is missing, which a run
    // reports, rather than a default bench the user did not ask for.
    std::fprintf(stderr, "QUORIN_SIM_BENCH: %s\n", e.what());
    return std::make_unique<SimulatedBench>(BenchDescription{});
  }
}

// The one bench of the process, as the board maker's library keeps its boards.
SimulatedBench& bench() {
  static const std::unique_ptr<SimulatedBench> instance = makeBench();
  return *instance;
}

// No exception may cross the C boundary.
template <typename Call>
std::uint32_t guarded(Call call) noexcept {
  try {
    return call(bench());
  } catch (...) {
    return quorin::sim::kStatusInternalError;
  }
}

}  // namespace

QUORIN_EXPORT uint32_t QUORIN_DEVICE_CALL QueryDeviceInfo(uint32_t device, uint32_t* productId,
                                                          uint32_t reserved1, uint32_t reserved2,
                                                          uint32_t reserved3, uint32_t reserved4) {
  if (productId == nullptr) return quorin::sim::kStatusBadArgument;
  return guarded([&](SimulatedBench& b) {
    return b.QueryDeviceInfo(device, *productId, reserved1, reserved2, reserved3, reserved4);
  });
}

QUORIN_EXPORT uint32_t QUORIN_DEVICE_CALL ADC_SetConfig(uint32_t device, uint8_t* config,
                                                        uint32_t* size) {
  if (size == nullptr) return quorin::sim::kStatusBadArgument;
  return guarded([&](SimulatedBench& b) { return b.ADC_SetConfig(device, config, *size); });
}

QUORIN_EXPORT uint32_t QUORIN_DEVICE_CALL ADC_SetCal(uint32_t device, const char* calFileName) {
  return guarded([&](SimulatedBench& b) { return b.ADC_SetCal(device, calFileName); });
}

QUORIN_EXPORT uint32_t QUORIN_DEVICE_CALL DACSetBoardRange(uint32_t device, uint32_t rangeCode) {
  return guarded([&](SimulatedBench& b) { return b.DACSetBoardRange(device, rangeCode); });
}

QUORIN_EXPORT uint32_t QUORIN_DEVICE_CALL DACSetChannelCal(uint32_t device, uint32_t channel,
                                                           const char* calFileName) {
  return guarded(
      [&](SimulatedBench& b) { return b.DACSetChannelCal(device, channel, calFileName); });
}

QUORIN_EXPORT uint32_t QUORIN_DEVICE_CALL KORVAX_FlashRead(uint32_t device, uint32_t byteAddress,
                                                           uint32_t* byteCount, uint16_t* buffer) {
  if (byteCount == nullptr) return quorin::sim::kStatusBadArgument;
  return guarded([&](SimulatedBench& b) {
    return b.KORVAX_FlashRead(device, byteAddress, *byteCount, buffer);
  });
}

QUORIN_EXPORT uint32_t QUORIN_DEVICE_CALL DACMultiDirect(uint32_t device,
                                                         const QuorinDacEntry* entries,
                                                         uint32_t entryCount) {
  static_assert(sizeof(QuorinDacEntry) == sizeof(quorin::DacEntry) &&
                std::is_standard_layout_v<quorin::DacEntry>);
  return guarded([&](SimulatedBench& b) {
    // The same two 16-bit fields in the same order.
    return b.DACMultiDirect(device, reinterpret_cast<const quorin::DacEntry*>(entries), entryCount);
  });
}

QUORIN_EXPORT uint32_t QUORIN_DEVICE_CALL ADC_GetScanV(uint32_t device, double* volts) {
  if (volts == nullptr) return quorin::sim::kStatusBadArgument;
  return guarded([&](SimulatedBench& b) {
    return b.ADC_GetScanV(device,
                          std::span<double, quorin::kScanInputs>(volts, quorin::kScanInputs));
  });
}

QUORIN_EXPORT uint32_t QUORIN_DEVICE_CALL DIO_Configure(uint32_t device, uint32_t reserved,
                                                        uint8_t* outputMask, uint16_t* data) {
  if (outputMask == nullptr || data == nullptr) return quorin::sim::kStatusBadArgument;
  return guarded(
      [&](SimulatedBench& b) { return b.DIO_Configure(device, reserved, *outputMask, *data); });
}

QUORIN_EXPORT uint32_t QUORIN_DEVICE_CALL DIO_WriteAll(uint32_t device, uint16_t* data) {
  if (data == nullptr) return quorin::sim::kStatusBadArgument;
  return guarded([&](SimulatedBench& b) { return b.DIO_WriteAll(device, *data); });
}

QUORIN_EXPORT uint32_t QUORIN_DEVICE_CALL DIO_ReadAll(uint32_t device, uint16_t* data) {
  if (data == nullptr) return quorin::sim::kStatusBadArgument;
  return guarded([&](SimulatedBench& b) { return b.DIO_ReadAll(device, *data); });
}

// The query of the bench's own: whoever loaded this library, by whatever
// path, learns that its boards are simulated.
QUORIN_EXPORT const char* QUORIN_DEVICE_CALL QuorinSimulationNotice() {
  static const std::string notice = [] {
    const char* path = std::getenv("QUORIN_SIM_BENCH");
    return path == nullptr || *path == '\0'
               ? std::string("Simulated bench in use: no real boards are connected.")
               : "Simulated bench from " + std::string(path) +
                     " in use: no real boards are connected.";
  }();
  return notice.c_str();
}

// Each export has exactly the type the loader binds it to.
static_assert(std::is_same_v<decltype(&QueryDeviceInfo), QueryDeviceInfoFn>);
static_assert(std::is_same_v<decltype(&ADC_SetConfig), ADC_SetConfigFn>);
static_assert(std::is_same_v<decltype(&ADC_SetCal), ADC_SetCalFn>);
static_assert(std::is_same_v<decltype(&DACSetBoardRange), DACSetBoardRangeFn>);
static_assert(std::is_same_v<decltype(&DACSetChannelCal), DACSetChannelCalFn>);
static_assert(std::is_same_v<decltype(&KORVAX_FlashRead), KORVAX_FlashReadFn>);
static_assert(std::is_same_v<decltype(&DACMultiDirect), DACMultiDirectFn>);
static_assert(std::is_same_v<decltype(&ADC_GetScanV), ADC_GetScanVFn>);
static_assert(std::is_same_v<decltype(&DIO_Configure), DIO_ConfigureFn>);
static_assert(std::is_same_v<decltype(&DIO_WriteAll), DIO_WriteAllFn>);
static_assert(std::is_same_v<decltype(&DIO_ReadAll), DIO_ReadAllFn>);
static_assert(std::is_same_v<decltype(&QuorinSimulationNotice), QuorinSimulationNoticeFn>);
