// The bench description loader over arbitrary JSON text: a description, or
// the loader's own error naming the field; never another exception or a
// crash. A description that loads must build a bench that answers every
// operation.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sim/bench_description_json.h"
#include "sim/simulated_bench.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorin;
  sim::BenchDescription description;
  try {
    description = sim::parseBenchDescription(
        std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.json");
  } catch (const sim::BenchDescriptionError&) {
    return 0;
  }
  description.latencies = {};  // the bench would sleep for them
  sim::SimulatedBench bench(description);
  for (std::uint32_t device = 0; device < kMaxDevices; ++device) {
    std::uint32_t productId = 0;
    bench.QueryDeviceInfo(device, productId, 0, 0, 0, 0);
    std::array<std::uint8_t, kAdcConfigSize> config{};
    config.fill(static_cast<std::uint8_t>(device % 4));
    std::uint32_t configSize = kAdcConfigSize;
    bench.ADC_SetConfig(device, config.data(), configSize);
    bench.ADC_SetCal(device, ":AUTO:");
    bench.DACSetBoardRange(device, device % 4);
    bench.DACSetChannelCal(device, device % 16, ":1TO1:");
    std::array<DacEntry, 16> entries{};
    for (std::uint16_t k = 0; k < 16; ++k) entries[k] = {k, static_cast<std::uint16_t>(k * 4099)};
    bench.DACMultiDirect(device, entries.data(), 16);
    std::array<double, kScanInputs> volts{};
    bench.ADC_GetScanV(device, volts);
    std::uint16_t word = 0;
    std::uint32_t bytes = 2;
    bench.KORVAX_FlashRead(device, 0x15554, bytes, &word);
    std::uint8_t mask = 1;
    std::uint16_t dio = 0xFFFF;
    bench.DIO_Configure(device, 0, mask, dio);
    bench.DIO_WriteAll(device, dio);
    bench.DIO_ReadAll(device, dio);
  }
  return 0;
}
