#include "ui/launch.h"

#include "engine/shared_device_library.h"
#include "sim/bench_description.h"
#include "sim/simulated_bench.h"

namespace quorin {

std::optional<LaunchOptions> parseLaunchOptions(const QStringList& arguments, QString& error) {
  LaunchOptions options;
  bool chosen = false;
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    LaunchOptions next;
    if (argument == QLatin1String("--simulate")) {
      next.library = LaunchOptions::Library::SimulatedBench;
    } else if (argument.startsWith(QLatin1String("--simulate="))) {
      next.library = LaunchOptions::Library::SimulatedBench;
      next.path = argument.mid(11).toStdString();
      if (next.path.empty()) {
        error = QStringLiteral("--simulate= needs the name of a bench description file.");
        return std::nullopt;
      }
    } else if (argument == QLatin1String("--library") ||
               argument.startsWith(QLatin1String("--library="))) {
      next.library = LaunchOptions::Library::File;
      if (argument == QLatin1String("--library")) {
        if (++i == arguments.size()) {
          error = QStringLiteral("--library needs the path of a device library.");
          return std::nullopt;
        }
        next.path = arguments[i].toStdString();
      } else {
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

OpenedLibrary openDeviceLibrary(const LaunchOptions& options) {
  OpenedLibrary opened;
  switch (options.library) {
    case LaunchOptions::Library::Boards:
      opened.library = std::make_unique<SharedDeviceLibrary>();
      break;
    case LaunchOptions::Library::File:
      opened.library = std::make_unique<SharedDeviceLibrary>(options.path);
      break;
    case LaunchOptions::Library::SimulatedBench:
      if (options.path.empty()) {
        opened.library = std::make_unique<sim::SimulatedBench>();
        opened.notice = "Simulated bench in use: no real boards are connected.";
      } else {
        opened.library =
            std::make_unique<sim::SimulatedBench>(sim::loadBenchDescription(options.path));
        opened.notice =
            "Simulated bench from " + options.path + " in use: no real boards are connected.";
      }
      break;
  }
  return opened;
}

QString libraryFailureText(const LaunchOptions& options, const std::string& error) {
  const QString what = QString::fromLocal8Bit(error.c_str());
  if (options.library == LaunchOptions::Library::SimulatedBench) {
    return what +
           QStringLiteral("\n\nStart Quorin with --simulate for the built-in simulated bench.");
  }
  return what + QStringLiteral(
                    "\n\nQuorin cannot reach the boards without their device library. To work "
                    "without boards, start it on the simulated bench:\n\n    quorin --simulate");
}

}  // namespace quorin
