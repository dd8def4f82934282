#include "sim/library_choice.h"

#include "engine/shared_device_library.h"
#include "sim/bench_description_json.h"
#include "sim/simulated_bench.h"

namespace quorin {

OpenedLibrary openDeviceLibrary(const DeviceLibraryChoice& choice) {
  OpenedLibrary opened;
  switch (choice.kind) {
    case DeviceLibraryChoice::Kind::Boards:
      opened.library = std::make_unique<SharedDeviceLibrary>();
      break;
    case DeviceLibraryChoice::Kind::File:
      opened.library = std::make_unique<SharedDeviceLibrary>(choice.path);
      break;
    case DeviceLibraryChoice::Kind::SimulatedBench:
      if (choice.path.empty()) {
        opened.library = std::make_unique<sim::SimulatedBench>();
        opened.notice = "Simulated bench in use: no real boards are connected.";
      } else {
        opened.library =
            std::make_unique<sim::SimulatedBench>(sim::loadBenchDescription(choice.path));
        opened.notice =
            "Simulated bench from " + choice.path + " in use: no real boards are connected.";
      }
      break;
  }
  return opened;
}

}  // namespace quorin
