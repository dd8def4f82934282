// The record from the window: the choices stored beside the delay, the dialog
// that sets them, a run with them whose report is quorin-cal's for the same
// bench and options, and a window without them that writes nothing new.
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>

#include "engine/errors.h"
#include "engine/settings_store.h"
#include "engine/testing/scratch_dir.h"
#include "sim/simulated_bench.h"
#include "ui/main_form.h"
#include "ui/record_choices.h"
#include "ui/tests/window_test_support.h"

namespace fs = std::filesystem;
using quorin::RecordChoices;
using quorin::TMainForm;
using quorin::testing::readFile;
using quorin::testing::whenDialogOpens;
using quorin::testing::writeFile;

namespace {

// Lists only the direct entries of `folder`, by file name alone and not recursively. Returning a
// set lets two folders be compared by the names they hold, whatever order the directory iterator
// yields them in.
std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// A report with what differs between two runs of the same bench taken out:
// the times, the host, the program's name, the certificate number and the
// elapsed times in the log.
nlohmann::json comparable(const fs::path& report) {
  nlohmann::json document = nlohmann::json::parse(readFile(report));
  // Removed from both reports before they are compared, since they differ between two runs of the
  // same bench and options.
  for (const char* key : {"started", "ended", "host", "tool"}) document.erase(key);
  // Only a report that has a certificate object loses its number; a report without one is left as
  // it is.
  if (document.contains("certificate")) document["certificate"].erase("number");
  // Matches an elapsed time in parentheses with at least one digit after the point, such as
  // "(12.40sec)" or "(.5sec)". It does not match a whole number like "(3sec)".
  const std::regex seconds(R"(\([0-9]*\.[0-9]+sec\))");
  for (auto& line : document["log"]) {
    // Each log entry must be a JSON string, because `get<std::string>` throws on any other type.
    line = std::regex_replace(line.get<std::string>(), seconds, "<time>");
  }
  return document;
}

// The station profile of the docs, with its reference due long after today.
std::string stationProfile() {
  std::string text = readFile(fs::path(QUORIN_SOURCE_DIR) / "docs" / "station-example.toml");
  // Every "due = " followed by digits and dashes is rewritten to a far date. This keeps the
  // station's reference from being overdue, and an overdue reference would stop the run before it
  // touched anything.
  const std::regex due(R"(due = [0-9-]+)");
  return std::regex_replace(text, due, "due = 2999-01-01");
}

}  // namespace

// All the tests share one temporary folder. Two of them change the working directory, so the test
// case saves it first and restores it at the end.
class WindowRecordTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    // Saved before any test calls QDir::setCurrent, so cleanupTestCase can put it back.
    savedDir_ = QDir::currentPath();
  }
  void cleanupTestCase() { QDir::setCurrent(savedDir_); }
  void choicesRoundTripThroughTheStore();
  void dialogTakesOnlyChoicesARunCanUse_data();
  void dialogTakesOnlyChoicesARunCanUse();
  void windowRecordIsQuorinCalsForTheSameBench();
  void windowWithoutChoicesWritesNothingNew();

 private:
  // Created once for the whole test case and removed when the object is destroyed. Each test works
  // in its own subfolder or recreates what it needs.
  QTemporaryDir dir_;
  QString savedDir_;
};

void WindowRecordTest::choicesRoundTripThroughTheStore() {
  const fs::path file = fs::path(dir_.path().toStdString()) / "config" / "settings";
  quorin::FileSettingsStore store(file);
  QVERIFY(!quorin::readRecordChoices(store).any());
  // The delay is written before the choices, so the test can show that storing the choices leaves
  // the delay as it was.
  store.writeInt32(quorin::kInterChannelDelayName, 1250);
  // The station path holds non-ASCII bytes and " = ", and the records path holds spaces. Both must
  // come back byte for byte.
  const RecordChoices choices{.asFound = true,
                              .verify = true,
                              .tolerance = "0.3mV",
                              .stationFile = "/srv/st\xC3\xA4tion/profile = a.toml",
                              .recordsFolder = "/srv/records of line 2",
                              .askSerial = true};
  quorin::writeRecordChoices(store, choices);
  // Each read uses a fresh store on the same file, so the values are shown to be on disk and not
  // just held by `store`.
  QVERIFY(quorin::FileSettingsStore(file).readInt32(quorin::kInterChannelDelayName) == 1250);
  QVERIFY(quorin::readRecordChoices(quorin::FileSettingsStore(file)) == choices);
  // As a hand edit would write it, beside the delay.
  const std::string text = readFile(file);
  // Text is stored as "Name=sz:value" and a flag as "dword:" with eight hex digits, one setting
  // per line.
  QVERIFY(text.find("RecordsFolder=sz:/srv/records of line 2\n") != std::string::npos);
  QVERIFY(text.find("RecordVerify=dword:00000001\n") != std::string::npos);
  // Taken back, the choices read as none again.
  quorin::writeRecordChoices(store, RecordChoices{});
  QVERIFY(!quorin::readRecordChoices(quorin::FileSettingsStore(file)).any());
  // A text that would break the file's line is refused, the file kept.
  const std::string before = readFile(file);
  // The newline would start a second line that reads as its own setting. The write must throw
  // SettingsError, and the file must stay byte for byte as it was.
  QVERIFY_THROWS_EXCEPTION(quorin::SettingsError,
                           store.writeText(quorin::kRecordsFolderName, "/srv/a\nInjected=dword:1"));
  QVERIFY(readFile(file) == before);
}

void WindowRecordTest::dialogTakesOnlyChoicesARunCanUse_data() {
  QTest::addColumn<bool>("verify");
  QTest::addColumn<QString>("tolerance");
  QTest::addColumn<QString>("records");  // relative to the test's folder
  // When this column is empty, OK must close the dialog. Otherwise the dialog's ProblemLabel must
  // contain this text.
  QTest::addColumn<QString>("problem");  // empty: OK takes the choices
  QTest::newRow("usable") << true << "0.01%"
                          << "records"
                          << "";
  QTest::newRow("no number") << true << "two"
                             << "records"
                             << "no positive number";
  QTest::newRow("tolerance without verify") << false << "2"
                                            << "records"
                                            << "tick it too";
  // An empty tolerance is allowed here. The failure comes from the records folder "absent", which
  // is never created.
  QTest::newRow("records folder missing") << true << ""
                                          << "absent"
                                          << "is no folder";
}

void WindowRecordTest::dialogTakesOnlyChoicesARunCanUse() {
  QFETCH(bool, verify);
  QFETCH(QString, tolerance);
  QFETCH(QString, records);
  QFETCH(QString, problem);
  const fs::path base = fs::path(dir_.path().toStdString());
  // create_directories does not fail when the folder already exists, so every data row can run
  // this line again.
  fs::create_directories(base / "records");
  quorin::sim::SimulatedBench bench;
  // The memory store exposes `texts` and `numbers`, so the test can check that nothing was
  // written.
  quorin::MemorySettingsStore settings;
  quorin::SystemClock clock;
  TMainForm form(bench, settings, clock);
  form.show();
  QVERIFY(QTest::qWaitForWindowActive(&form));
  const QString folder = QString::fromStdString((base / records.toStdString()).string());
  QString shownProblem;
  bool stayedOpen = false;
  // Queued by a zero-delay timer, this runs once the modal dialog is shown. If the dialog is still
  // visible afterwards, the helper rejects it, so the key click below returns.
  whenDialogOpens([&](QDialog& dialog) {
    if (verify) dialog.findChild<QCheckBox*>(QStringLiteral("VerifyCheck"))->setChecked(true);
    dialog.findChild<QLineEdit*>(QStringLiteral("ToleranceEdit"))->setText(tolerance);
    dialog.findChild<QLineEdit*>(QStringLiteral("RecordsEdit"))->setText(folder);
    dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    // Read straight after OK. A refused choice keeps the dialog visible, with the reason in
    // ProblemLabel.
    stayedOpen = dialog.isVisible();
    shownProblem = dialog.findChild<QLabel*>(QStringLiteral("ProblemLabel"))->text();
  });
  // The operator's shortcut; the context menu holds the same action.
  QTest::keyClick(&form, Qt::Key_R, Qt::ControlModifier);
  // keyClick returns only after the modal dialog has closed, so both captured values are set by
  // now.
  if (problem.isEmpty()) {
    QVERIFY(!stayedOpen);
    QVERIFY(form.recordChoices().tolerance == tolerance.toStdString());
    QVERIFY(form.recordChoices().recordsFolder == folder.toStdString());
    QVERIFY(quorin::readRecordChoices(settings) == form.recordChoices());
  } else {
    QVERIFY(stayedOpen);
    QVERIFY2(shownProblem.contains(problem), qPrintable(shownProblem));
    // After a refused OK and the cancel, the form has no choices and the store has nothing.
    QVERIFY(!form.recordChoices().any());
    QVERIFY(settings.texts.empty() && settings.numbers.empty());
  }
}

void WindowRecordTest::windowRecordIsQuorinCalsForTheSameBench() {
  const fs::path base = fs::path(dir_.path().toStdString()) / "same-bench";
  for (const char* folder : {"window", "window/records", "cli"})
    fs::create_directories(base / folder);
  writeFile(base / "station.toml", stationProfile());
  const std::string station = (base / "station.toml").string();

  // The window: the choices stored as the dialog stores them, the serial
  // scanned into the prompt before Go, Return confirming it.
  QVERIFY(QDir::setCurrent(QString::fromStdString((base / "window").string())));
  quorin::sim::SimulatedBench bench;
  quorin::MemorySettingsStore settings;
  // Stored before the form is built, as the dialog would store them, so the form starts with these
  // choices.
  quorin::writeRecordChoices(settings, {.asFound = true,
                                        .verify = true,
                                        .tolerance = "2",
                                        .stationFile = station,
                                        .recordsFolder = (base / "window/records").string(),
                                        .askSerial = true});
  quorin::SystemClock clock;
  TMainForm form(bench, settings, clock);
  // The notice and the simulated device choice describe the device in the window's report. They
  // stand for quorin-cal's --simulate.
  form.setSimulationNotice("Simulated bench in use: no real boards are connected.");
  form.setDeviceChoice({quorin::DeviceLibraryChoice::Kind::SimulatedBench, ""});
  QStringList offered;
  QStringList errors;
  // Both callbacks replace message boxes that would block the run. They collect the offered
  // certificate and any errors for the checks below.
  form.setCertificateOffer([&](const QString& file) { offered << file; });
  form.setErrorDisplay([&](const QString& text) { errors << text; });
  form.findChild<QLineEdit*>(QStringLiteral("OffsetEdit"))->setText(QStringLiteral("0.000"));
  form.show();
  QVERIFY(QTest::qWaitForWindowActive(&form));
  // With askSerial set, Go opens the serial prompt. The serial is typed in and Return confirms it.
  whenDialogOpens([](QDialog& dialog) {
    QWidget* serial = dialog.findChild<QLineEdit*>(QStringLiteral("SerialEdit"));
    QTest::keyClicks(serial, QStringLiteral("SN-0042"));
    QTest::keyClick(serial, Qt::Key_Return);
  });
  // Called directly, the run and the record writing finish before this returns.
  form.GoButtonClick();
  QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
  std::set<std::string> records;  // the record folders, beside the certificate numbers' files
  for (const auto& entry : fs::directory_iterator(base / "window/records")) {
    if (entry.is_directory()) records.insert(entry.path().filename().string());
  }
  QVERIFY(records.size() == 1);
  const fs::path record = base / "window/records" / *records.begin();
  // Checks the name as a prefix, since the record folder is named from the serial, a dash and the
  // run's UTC start time.
  QVERIFY2(record.filename().string().rfind("SN-0042-", 0) == 0, record.string().c_str());
  // The certificate must be offered exactly once, and it must be the record folder's
  // certificate.html.
  QCOMPARE(offered, QStringList{QString::fromStdString((record / "certificate.html").string())});
  const QString log = form.findChild<quorin::LogMemo*>(QStringLiteral("MainMemo"))->logText();
  QVERIFY(log.contains(QString::fromStdString("The record of this run is in " + record.string())));

  // quorin-cal on the same bench with the same options.
  QProcess cli;
  cli.setWorkingDirectory(QString::fromStdString((base / "cli").string()));
  // A relative "--record rec" resolves against the working directory, so quorin-cal writes to
  // base/cli/rec.
  cli.start(
      QStringLiteral(QUORIN_CAL_PATH),
      {"--simulate", "--as-found", "--verify", "--tolerance", "2", "--offset", "0.000", "--station",
       QString::fromStdString(station), "--serial", "SN-0042", "--record", "rec"});
  // Gives quorin-cal up to 120 seconds. A timeout returns false and fails the test.
  QVERIFY(cli.waitForFinished(120'000));
  QCOMPARE(cli.exitCode(), 0);

  const nlohmann::json fromWindow = comparable(record / "report.json");
  const nlohmann::json fromCli = comparable(base / "cli/rec/report.json");
  // Every key of quorin-cal's report must be in the window's report with an equal value. The size
  // check below rules out extra keys.
  for (const auto& [key, value] : fromCli.items()) {
    QVERIFY2(fromWindow.contains(key) && fromWindow[key] == value, key.c_str());
  }
  QVERIFY(fromWindow.size() == fromCli.size());
  // Both record folders must hold the same file names.
  QVERIFY(namesIn(record) == namesIn(base / "cli/rec"));
  // The record's log: the run, the tables and the verdict, as quorin-cal said them.
  const std::regex seconds(R"(\([0-9]*\.[0-9]+sec\))");
  QVERIFY(std::regex_replace(readFile(record / "log.txt"), seconds, "") ==
          std::regex_replace(readFile(base / "cli/rec/log.txt"), seconds, ""));
  // "tool" was taken out by comparable(). Checked here, it must be "quorin", the name the window
  // sets in its record request.
  QVERIFY(nlohmann::json::parse(readFile(record / "report.json"))["tool"] == "quorin");
}

void WindowRecordTest::windowWithoutChoicesWritesNothingNew() {
  const fs::path work = fs::path(dir_.path().toStdString()) / "no-choices";
  fs::create_directories(work);
  // A run without record choices writes its Cal files into the working directory. This empty
  // folder makes every new file visible.
  QVERIFY(QDir::setCurrent(QString::fromStdString(work.string())));
  quorin::sim::SimulatedBench bench;
  quorin::MemorySettingsStore settings;
  quorin::SystemClock clock;
  TMainForm form(bench, settings, clock);
  // Any certificate offer fails the test, because no record is made without choices.
  form.setCertificateOffer([](const QString& file) { QFAIL(qPrintable("offered " + file)); });
  form.show();
  QVERIFY(QTest::qWaitForWindowActive(&form));
  form.GoButtonClick();  // no serial asked: no dialog is waited for
  std::set<std::string> expected;
  // The sixteen files Cal0.txt to CalF.txt, one for each hex digit.
  for (const char* digit :
       {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "A", "B", "C", "D", "E", "F"}) {
    expected.insert(std::string("Cal") + digit + ".txt");
  }
  // Exactly these names and nothing else, so no record folder or report was written.
  QVERIFY(namesIn(work) == expected);
  QVERIFY(settings.texts.empty() && settings.numbers.empty());
  const QString log = form.findChild<quorin::LogMemo*>(QStringLiteral("MainMemo"))->logText();
  // The log must end with "Done.". Nothing from the record, such as "The record of this run is
  // in", may follow it.
  QVERIFY(log.endsWith(QStringLiteral("Done.")));
}

QTEST_MAIN(WindowRecordTest)
#include "window_record_test.moc"
