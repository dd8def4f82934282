/*
 * Gives a run its device library: the shared library at a given path when one is set, else a
 * simulated bench loaded from a bench file, else a default simulated bench.
 */
#include "cli/quorin_cal.h"
#include "engine/shared_device_library.h"
#include "sim/bench_description.h"
#include "sim/simulated_bench.h"

namespace quorin::cli {

std::unique_ptr<DeviceLibrary> openDeviceLibrary(const CalOptions& options) {
  if (options.libraryPath) return std::make_unique<SharedDeviceLibrary>(*options.libraryPath);
  if (options.benchFile) {
    return std::make_unique<sim::SimulatedBench>(sim::loadBenchDescription(*options.benchFile));
  }
  return std::make_unique<sim::SimulatedBench>();
}

}  // namespace quorin::cli
