// Which device library the program works with, chosen on its command line:
//   quorin                    the board maker's library, by its name
//   quorin --simulate         the built-in simulated bench
//   quorin --simulate=FILE    a simulated bench described by FILE (JSON)
//   quorin --library PATH     the device library at PATH
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <string>

#include "sim/library_choice.h"

namespace quorin {

// The options after the program's name (Qt has taken its own already).
// Nothing, with `error` set, for arguments that make no sense.
std::optional<DeviceLibraryChoice> parseLaunchOptions(const QStringList& arguments, QString& error);

QString launchUsage();

// What the operator reads when the library cannot be opened: the error, which
// names the library, and how to start without one.
QString libraryFailureText(const DeviceLibraryChoice& choice, const std::string& error);

}  // namespace quorin
