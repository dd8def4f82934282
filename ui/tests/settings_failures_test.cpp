// The window with the real settings file when that file is missing, holds
// something else, or cannot be written: start-up falls back to 0 without a
// word and writes nothing; OK in the delay dialog applies the value, shows
// the store's error when it cannot be kept, and the file on disk is always
// the old one or the new one, never a part of either.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "engine/number_formats.h"
#include "engine/testing/manual_clock.h"
#include "engine/tests/locked_directory.h"
#include "sim/simulated_bench.h"
#include "ui/main_form.h"
#include "ui/settings_store.h"

namespace fs = std::filesystem;
using quorin::FileSettingsStore;
using quorin::TMainForm;

namespace {

std::string readAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Everything under `folder`, names and contents, to see that nothing changed.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> found;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    found[it->path().lexically_relative(folder).string()] =
        it->is_regular_file() ? readAll(it->path()) : std::string("<directory>");
  }
  return found;
}

QString caption(int ms) {
  return QStringLiteral(":1TO1: Delay: ") + QString::fromLatin1(quorin::QuartersToStr(ms / 250));
}

// What a store holds before the window starts.
enum class Setup { Nothing, Text, Directory };

struct Window {
  QTemporaryDir home;
  fs::path config = fs::path(home.path().toStdString()) / "config";
  fs::path file = config / "quorin" / "settings";
  quorin::sim::SimulatedBench bus;
  quorin::testing::ManualClock clock;
  std::unique_ptr<FileSettingsStore> store = std::make_unique<FileSettingsStore>(file);
  QStringList errors;
  std::unique_ptr<TMainForm> form;

  void put(const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  TMainForm& start() {
    form = std::make_unique<TMainForm>(bus, *store, clock, [] {
      return std::optional<quorin::MessageFontInfo>(quorin::MessageFontInfo{"Verdana", -12});
    });
    form->setErrorDisplay([this](const QString& text) { errors << text; });
    return *form;
  }
  // Opens the dialog, moves the track bar to `quarters` and presses OK.
  void chooseInDialog(int quarters) {
    QTimer::singleShot(0, [quarters] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      QVERIFY(dialog != nullptr);
      dialog->findChild<QSlider*>()->setValue(quarters);
      dialog->accept();
    });
    form->DelayPanelClick();
  }
};

}  // namespace

class SettingsFailuresTest : public QObject {
  Q_OBJECT

 private slots:
  void startUpFallsBackToZeroAndWritesNothing_data();
  void startUpFallsBackToZeroAndWritesNothing();
  void okOnAStoreThatCannotBeWritten_data();
  void okOnAStoreThatCannotBeWritten();
  void aWriterKilledHalfwayLeavesTheOldFile();
};

void SettingsFailuresTest::startUpFallsBackToZeroAndWritesNothing_data() {
  QTest::addColumn<int>("setup");
  QTest::addColumn<QByteArray>("content");
  QTest::addColumn<int>("delay");
  const auto text = static_cast<int>(Setup::Text);
  QTest::newRow("no store") << static_cast<int>(Setup::Nothing) << QByteArray() << 0;
  QTest::newRow("a directory at its name")
      << static_cast<int>(Setup::Directory) << QByteArray() << 0;
  QTest::newRow("empty") << text << QByteArray() << 0;
  QTest::newRow("another type") << text << QByteArray("InterChannelDelay=sz:1250\n") << 0;
  QTest::newRow("binary type") << text << QByteArray("InterChannelDelay=hex:e2,04,00,00\n") << 0;
  QTest::newRow("cut in the value") << text << QByteArray("InterChannelDelay=dword:000004") << 0;
  QTest::newRow("cut in the name") << text << QByteArray("InterChann") << 0;
  QTest::newRow("garbage") << text << QByteArray("\xff\xfe\x00\x01=\r\n\x80", 8) << 0;
  QTest::newRow("a megabyte of noise")
      << text << QByteArray(1 << 20, '\x9c').append("\nInterChannelDelay=dword:000004e2\n") << 1250;
  QTest::newRow("good, for comparison")
      << text << QByteArray("InterChannelDelay=dword:000004e2\n") << 1250;
}

void SettingsFailuresTest::startUpFallsBackToZeroAndWritesNothing() {
  QFETCH(int, setup);
  QFETCH(QByteArray, content);
  QFETCH(int, delay);
  Window w;
  if (setup == static_cast<int>(Setup::Text)) w.put(content.toStdString());
  if (setup == static_cast<int>(Setup::Directory)) fs::create_directories(w.file);
  const auto before = snapshot(w.home.path().toStdString());

  TMainForm& form = w.start();
  QCOMPARE(form.state().InterChannelDelay, delay);
  QCOMPARE(form.findChild<quorin::Panel*>(QStringLiteral("DelayPanel"))->caption(), caption(delay));
  QVERIFY(w.errors.isEmpty());
  QVERIFY(snapshot(w.home.path().toStdString()) == before);
}

enum class Blocked { FileSizeLimit, DirectoryAtItsName, ImmutableFolder, FileAtTheFolder };

void SettingsFailuresTest::okOnAStoreThatCannotBeWritten_data() {
  QTest::addColumn<int>("blocked");
  QTest::addColumn<bool>("reported");
  // The disk fills up: a file size limit stops every write past it, also for root.
  QTest::newRow("disk full") << static_cast<int>(Blocked::FileSizeLimit) << true;
  QTest::newRow("a directory at the file's name")
      << static_cast<int>(Blocked::DirectoryAtItsName) << true;
  // Root passes permission bits, so the folder is made immutable where it can be.
  QTest::newRow("a folder nobody may write") << static_cast<int>(Blocked::ImmutableFolder) << true;
  // Like a registry key that cannot be created: nothing stored, nothing said.
  QTest::newRow("a file where the folder should be")
      << static_cast<int>(Blocked::FileAtTheFolder) << false;
}

void SettingsFailuresTest::okOnAStoreThatCannotBeWritten() {
  QFETCH(int, blocked);
  QFETCH(bool, reported);
  Window w;
  const auto how = static_cast<Blocked>(blocked);
  if (how == Blocked::DirectoryAtItsName) {
    fs::create_directories(w.file);
  } else if (how == Blocked::FileAtTheFolder) {
    fs::create_directories(w.config);
    std::ofstream(w.file.parent_path(), std::ios::binary) << "not a folder\n";
  } else {
    w.put("Comment=sz:kept as it was\nInterChannelDelay=dword:000001f4\n");
  }
  std::unique_ptr<quorin::testing::LockedDirectory> lock;
  if (how == Blocked::ImmutableFolder) {
    lock = std::make_unique<quorin::testing::LockedDirectory>(w.file.parent_path());
    if (!lock->locked()) QSKIP("this file system cannot make a folder unwritable to us");
  }
  TMainForm& form = w.start();
  const auto before = snapshot(w.home.path().toStdString());

  rlimit saved{};
  if (how == Blocked::FileSizeLimit) {
    std::signal(SIGXFSZ, SIG_IGN);
    QVERIFY(getrlimit(RLIMIT_FSIZE, &saved) == 0);
    rlimit small = saved;
    small.rlim_cur = 20;
    QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
  }
  w.chooseInDialog(8);
  if (how == Blocked::FileSizeLimit) QVERIFY(setrlimit(RLIMIT_FSIZE, &saved) == 0);

  QCOMPARE(w.errors,
           reported ? QStringList{"Failed to set data for 'InterChannelDelay'"} : QStringList{});
  // The choice holds for this program run all the same.
  QCOMPARE(form.state().InterChannelDelay, 2000);
  QCOMPARE(form.findChild<quorin::Panel*>(QStringLiteral("DelayPanel"))->caption(), caption(2000));
  QVERIFY(form.findChildren<QDialog*>().isEmpty());
  lock.reset();
  // Not a byte changed on disk, and no temporary file is left.
  QVERIFY(snapshot(w.home.path().toStdString()) == before);
}

// A writer that dies in the middle of its write (here the file size limit's
// signal kills it) leaves the store as it was: the old value still reads.
void SettingsFailuresTest::aWriterKilledHalfwayLeavesTheOldFile() {
  Window w;
  const std::string old =
      "Comment=sz:" + std::string(200, 'x') + "\nInterChannelDelay=dword:000004e2\n";
  w.put(old);
  const pid_t child = fork();
  QVERIFY(child >= 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_DFL);
    rlimit small{100, 100};
    setrlimit(RLIMIT_FSIZE, &small);
    try {
      w.store->writeInt32("InterChannelDelay", 4000);
    } catch (...) {
    }
    _exit(0);  // not reached: the write past the limit ends the process
  }
  int status = 0;
  QCOMPARE(waitpid(child, &status, 0), child);
  QVERIFY(WIFSIGNALED(status));
  QCOMPARE(WTERMSIG(status), SIGXFSZ);

  QCOMPARE(readAll(w.file), old);
  TMainForm& form = w.start();
  QCOMPARE(form.state().InterChannelDelay, 1250);
  // The next OK stores the new value whole.
  w.chooseInDialog(16);
  QVERIFY(w.errors.isEmpty());
  QCOMPARE(FileSettingsStore(w.file).readInt32("InterChannelDelay"), 4000);
}

QTEST_MAIN(SettingsFailuresTest)
#include "settings_failures_test.moc"
