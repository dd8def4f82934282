/*
 * Turns a DeviceLibraryChoice into an open library plus a notice line: maker and file libraries
 * are loaded as shared libraries and asked for their own notice, while a simulated bench is built
 * in process and its notice is written here. The in-process texts match those of the exported
 * notice query, so a log reads the same whichever way a bench is opened.
 */
#include "sim/library_choice.h"

#include "engine/shared_device_library.h"
#include "sim/bench_description_json.h"
#include "sim/simulated_bench.h"

namespace quorin {

OpenedLibrary openDeviceLibrary(const DeviceLibraryChoice& choice) {
  OpenedLibrary opened;
  switch (choice.kind) {
    case DeviceLibraryChoice::Kind::Boards: {
      auto library = std::make_unique<SharedDeviceLibrary>();
      opened.notice = library->simulationNotice();
      opened.library = std::move(library);
      break;
    }
    case DeviceLibraryChoice::Kind::File: {
      auto library = std::make_unique<SharedDeviceLibrary>(choice.path);
      // A simulated bench loaded by its path says so as it does by --simulate.
      opened.notice = library->simulationNotice();
      opened.library = std::move(library);
      break;
    }
    case DeviceLibraryChoice::Kind::SimulatedBench:
      // An empty path means the built-in default bench; otherwise the description is loaded, and
      // its errors propagate to the caller unchanged.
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

// An in-process bench is recognised by its type; any shared library, whatever its name, counts as
// simulated once its notice query answers with non-empty text.
bool isSimulatedBench(const DeviceLibrary& library) {
  if (dynamic_cast<const sim::SimulatedBench*>(&library) != nullptr) return true;
  const auto* shared = dynamic_cast<const SharedDeviceLibrary*>(&library);
  return shared != nullptr && !shared->simulationNotice().empty();
}

}  // namespace quorin
