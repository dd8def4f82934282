// Which device library a front end works with: the board maker's library by
// its name, a library file the operator names, or a simulated bench (the
// built-in one or one described in a file). quorin and quorin-cal choose the
// same way, so a bench that works in one works in the other.
#pragma once

#include <memory>
#include <string>

#include "engine/device_library.h"

namespace quorin {

struct DeviceLibraryChoice {
  enum class Kind { Boards, File, SimulatedBench };
  Kind kind = Kind::Boards;
  // File: the library's path. SimulatedBench: the bench description, empty
  // for the built-in default bench.
  std::string path;
};

struct OpenedLibrary {
  std::unique_ptr<DeviceLibrary> library;
  // A log line that says no real boards are in use; empty with real boards.
  std::string notice;
};

// Loads the chosen library. Throws DeviceLibraryLoadError naming the library,
// or the simulated bench's error for a bench description that cannot be used.
OpenedLibrary openDeviceLibrary(const DeviceLibraryChoice& choice);

// Whether `library` is a simulated bench: in process, or loaded as a shared
// library (by --simulate, by path or by the maker's name), which answers a
// query of its own that says so.
bool isSimulatedBench(const DeviceLibrary& library);

}  // namespace quorin
