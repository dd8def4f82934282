#include "cli/quorin_cal.h"
#include "engine/errors.h"
#include "engine/shared_device_library.h"
#ifndef QUORIN_CLI_WITHOUT_SIM
#include "sim/bench_description.h"
#include "sim/simulated_bench.h"
#endif

namespace quorin::cli {

std::unique_ptr<DeviceLibrary> openDeviceLibrary(const CalOptions& options) {
  if (options.libraryPath) return std::make_unique<SharedDeviceLibrary>(*options.libraryPath);
#ifdef QUORIN_CLI_WITHOUT_SIM
  throw Error("the simulated bench is not built");
#else
  if (options.benchFile) {
    return std::make_unique<sim::SimulatedBench>(sim::loadBenchDescription(*options.benchFile));
  }
  return std::make_unique<sim::SimulatedBench>();
#endif
}

}  // namespace quorin::cli
