// Which device library the program works with, chosen on its command line:
//   quorin                    the board maker's library, by its name
//   quorin --simulate         the built-in simulated bench
//   quorin --simulate=FILE    a simulated bench described by FILE (JSON)
//   quorin --library PATH     the device library at PATH
#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <string>

#include "engine/device_library.h"

namespace quorin {

struct LaunchOptions {
  enum class Library { Boards, SimulatedBench, File };
  Library library = Library::Boards;
  std::string path;  // the bench description or the library file; empty: the default
};

// The options after the program's name (Qt has taken its own already).
// Nothing, with `error` set, for arguments that make no sense.
std::optional<LaunchOptions> parseLaunchOptions(const QStringList& arguments, QString& error);

QString launchUsage();

struct OpenedLibrary {
  std::unique_ptr<DeviceLibrary> library;
  // A log line that says no real boards are in use; empty with real boards.
  std::string notice;
};

// Loads the chosen library. Throws DeviceLibraryLoadError, or the simulated
// bench's error for a bench description that cannot be used.
OpenedLibrary openDeviceLibrary(const LaunchOptions& options);

// What the operator reads when the library cannot be opened: the error, which
// names the library, and how to start without one.
QString libraryFailureText(const LaunchOptions& options, const std::string& error);

}  // namespace quorin
