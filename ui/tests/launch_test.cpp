// The command line's choice of device library, and what the operator is told
// when the library cannot be loaded.
#include <QTest>

#include "engine/errors.h"
#include "engine/shared_device_library.h"
#include "ui/launch.h"

using quorin::DeviceLibraryChoice;

class LaunchTest : public QObject {
  Q_OBJECT

 private slots:
  void parsesTheLibraryChoice_data();
  void parsesTheLibraryChoice();
  void refusesArgumentsThatMakeNoSense_data();
  void refusesArgumentsThatMakeNoSense();
  void simulatedBenchSaysSoInTheLog();
  void missingLibraryNamesItAndTheWayOut();
  void unusableBenchDescriptionIsAnError();
};

// Each row pairs a command line with the library kind it must choose and the path it must carry.
// The kind is held as an int so that the column and the comparison both use plain integers, and an
// empty path means the option named no file.
void LaunchTest::parsesTheLibraryChoice_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<int>("library");
  QTest::addColumn<QString>("path");
  const int boards = int(DeviceLibraryChoice::Kind::Boards);
  const int simulated = int(DeviceLibraryChoice::Kind::SimulatedBench);
  const int file = int(DeviceLibraryChoice::Kind::File);
  // With no arguments the boards library is chosen, and it carries no path.
  QTest::newRow("none") << QStringList{} << boards << "";
  QTest::newRow("--simulate") << QStringList{"--simulate"} << simulated << "";
  // The bench file comes after '=' and lands in path, while the kind stays SimulatedBench.
  QTest::newRow("--simulate=FILE") << QStringList{"--simulate=b.json"} << simulated << "b.json";
  // The separated form and the '=' form of --library must give the same kind and path.
  QTest::newRow("--library PATH") << QStringList{"--library", "/x/lib.so"} << file << "/x/lib.so";
  QTest::newRow("--library=PATH") << QStringList{"--library=/x/lib.so"} << file << "/x/lib.so";
}

void LaunchTest::parsesTheLibraryChoice() {
  QFETCH(QStringList, arguments);
  QFETCH(int, library);
  QFETCH(QString, path);
  QString error;
  // The parser returns an empty optional and fills error when it refuses, so error becomes the
  // failure message if a valid row is refused.
  const auto options = quorin::parseLaunchOptions(arguments, error);
  QVERIFY2(options.has_value(), qPrintable(error));
  QCOMPARE(int(options->kind), library);
  QCOMPARE(QString::fromStdString(options->path), path);
}

void LaunchTest::refusesArgumentsThatMakeNoSense_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::newRow("unknown") << QStringList{"--fast"};
  QTest::newRow("library without path") << QStringList{"--library"};
  // An '=' with nothing after it is refused, although a bare --simulate is accepted.
  QTest::newRow("empty bench file") << QStringList{"--simulate="};
  // Two library choices on one command line are refused rather than resolved by order.
  QTest::newRow("two choices") << QStringList{"--simulate", "--library", "a.so"};
}

void LaunchTest::refusesArgumentsThatMakeNoSense() {
  QFETCH(QStringList, arguments);
  QString error;
  QVERIFY(!quorin::parseLaunchOptions(arguments, error).has_value());
  // Every refused row must also leave an explanation for the operator.
  QVERIFY(!error.isEmpty());
}

void LaunchTest::simulatedBenchSaysSoInTheLog() {
  // The path is left empty, so the simulated library starts from its default bench.
  DeviceLibraryChoice options;
  options.kind = DeviceLibraryChoice::Kind::SimulatedBench;
  const quorin::OpenedLibrary opened = quorin::openDeviceLibrary(options);
  QVERIFY(opened.library != nullptr);
  std::uint32_t productId = 0;
  // The simulated library has to answer a device query with status 0, as a present board would.
  QCOMPARE(opened.library->QueryDeviceInfo(1, productId, 0, 0, 0, 0), quorin::Status{0});
  QCOMPARE(QString::fromStdString(opened.notice),
           QStringLiteral("Simulated bench in use: no real boards are connected."));
}

void LaunchTest::missingLibraryNamesItAndTheWayOut() {
  // The first pass keeps the default choice and expects the default library's name. The second
  // names a file that does not exist and expects that path in the message.
  for (const bool byName : {true, false}) {
    DeviceLibraryChoice options;
    if (!byName) {
      options.kind = DeviceLibraryChoice::Kind::File;
      options.path = "/nonexistent/libnothing.so";
    }
    const std::string expectedName =
        byName ? quorin::defaultDeviceLibraryName() : "/nonexistent/libnothing.so";
    QString text;
    // If opening does not throw, text stays empty and both contains checks below fail.
    try {
      quorin::openDeviceLibrary(options);
    } catch (const quorin::DeviceLibraryLoadError& error) {
      text = quorin::libraryFailureText(options, error.what());
    }
    QVERIFY2(text.contains(QString::fromStdString(expectedName)), qPrintable(text));
    // Either failure message must point the operator to the simulated bench as a way to go on.
    QVERIFY2(text.contains("quorin --simulate"), qPrintable(text));
  }
}

void LaunchTest::unusableBenchDescriptionIsAnError() {
  DeviceLibraryChoice options;
  options.kind = DeviceLibraryChoice::Kind::SimulatedBench;
  options.path = "/nonexistent/bench.json";
  QString text;
  try {
    quorin::openDeviceLibrary(options);
  } catch (const quorin::Error& error) {
    text = quorin::libraryFailureText(options, error.what());
  }
  QVERIFY2(text.contains("/nonexistent/bench.json"), qPrintable(text));
  QVERIFY2(text.contains("--simulate"), qPrintable(text));
}

// No widgets are made here, so the GUI-less main is enough.
QTEST_GUILESS_MAIN(LaunchTest)
#include "launch_test.moc"
