/*
 * Turns the program's arguments into one device library choice, and builds the usage and failure
 * texts the operator reads. parseLaunchOptions reads each argument into a fresh choice, refuses a
 * second one and returns the one accepted; with no arguments it returns a default-constructed
 * choice. launchUsage names the default library, and libraryFailureText adds a hint that depends
 * on the kind chosen.
 */
#include "ui/launch.h"

#include "engine/shared_device_library.h"

namespace quorin {

std::optional<DeviceLibraryChoice> parseLaunchOptions(const QStringList& arguments,
                                                      QString& error) {
  DeviceLibraryChoice options;
  bool chosen = false;
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    DeviceLibraryChoice next;
    if (argument == QLatin1String("--simulate")) {
      next.kind = DeviceLibraryChoice::Kind::SimulatedBench;
    } else if (argument.startsWith(QLatin1String("--simulate="))) {
      next.kind = DeviceLibraryChoice::Kind::SimulatedBench;
      // 11 is the length of "--simulate=", so "--simulate=bench.json" gives "bench.json".
      next.path = argument.mid(11).toStdString();
      if (next.path.empty()) {
        error = QStringLiteral("--simulate= needs the name of a bench description file.");
        return std::nullopt;
      }
    } else if (argument == QLatin1String("--library") ||
               argument.startsWith(QLatin1String("--library="))) {
      next.kind = DeviceLibraryChoice::Kind::File;
      if (argument == QLatin1String("--library")) {
        // The path is the next argument, consumed here so the loop skips it; "--library" as the
        // last argument is an error.
        if (++i == arguments.size()) {
          error = QStringLiteral("--library needs the path of a device library.");
          return std::nullopt;
        }
        next.path = arguments[i].toStdString();
      } else {
        // 10 is the length of "--library=".
        next.path = argument.mid(10).toStdString();
      }
      if (next.path.empty()) {
        error = QStringLiteral("--library needs the path of a device library.");
        return std::nullopt;
      }
    } else {
      error = QStringLiteral("Unknown argument: %1").arg(argument);
      return std::nullopt;
    }
    // Checked only after the argument has parsed, so an unknown or malformed second argument
    // reports its own error rather than this one.
    if (chosen) {
      error = QStringLiteral("Choose one device library: --simulate or --library, once.");
      return std::nullopt;
    }
    chosen = true;
    options = next;
  }
  return options;
}

QString launchUsage() {
  return QStringLiteral(
             "Usage: quorin [--simulate | --simulate=FILE | --library PATH]\n"
             "  (no option)      the board maker's device library, %1\n"
             "  --simulate       the built-in simulated bench, no boards needed\n"
             "  --simulate=FILE  a simulated bench described by the JSON file FILE\n"
             "  --library PATH   the device library at PATH\n")
      .arg(QString::fromLatin1(defaultDeviceLibraryName()));
}

QString libraryFailureText(const DeviceLibraryChoice& choice, const std::string& error) {
  // The error text is read in the local 8-bit encoding.
  const QString what = QString::fromLocal8Bit(error.c_str());
  // A failed bench description points to the built-in bench; a failed library file or default
  // library points to --simulate.
  if (choice.kind == DeviceLibraryChoice::Kind::SimulatedBench) {
    return what +
           QStringLiteral("\n\nStart Quorin with --simulate for the built-in simulated bench.");
  }
  return what + QStringLiteral(
                    "\n\nQuorin cannot reach the boards without their device library. To work "
                    "without boards, start it on the simulated bench:\n\n    quorin --simulate");
}

}  // namespace quorin
