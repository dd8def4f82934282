// The window with the real settings file when that file is missing, holds
// something else, or cannot be written: start-up falls back to 0 and writes
// nothing, never waits on what stands at the file's name nor reads more than a
// settings file can hold, and says once in the log why a file that is there
// was not read, or which of its lines; OK in the delay dialog applies the value, shows the store's
// error when it cannot be kept, and the file on disk is always the old one or
// the new one, never a part of either.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPlainTextEdit>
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
#include "engine/settings_store.h"
#include "engine/testing/locked_directory.h"
#include "engine/testing/manual_clock.h"
#include "sim/simulated_bench.h"
#include "ui/log_memo.h"
#include "ui/main_form.h"
#include "ui/tests/window_test_support.h"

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
  return QStringLiteral(":1TO1: Delay: ") + quorin::testing::delayText(ms / 250);
}

// What a store holds before the window starts.
enum class Setup { Nothing, Text, Directory, Fifo, Link };

// What stands at the file's name, made before the window starts; for a link,
// `content` is where it points.
void make(Setup setup, const fs::path& file, const QByteArray& content) {
  fs::create_directories(file.parent_path());
  switch (setup) {
    case Setup::Nothing:
      break;
    case Setup::Text:
      std::ofstream(file, std::ios::binary) << content.toStdString();
      break;
    case Setup::Directory:
      fs::create_directories(file);
      break;
    case Setup::Fifo:
      QCOMPARE(::mkfifo(file.c_str(), 0600), 0);
      break;
    case Setup::Link:
      fs::create_symlink(content.toStdString(), file);
      break;
  }
}

// The lines of the log that tell of a settings file that was not read.
QStringList settingsNotes(TMainForm& form) {
  const QString log = form.findChild<quorin::LogMemo*>(QStringLiteral("MainMemo"))->logText();
  return log.split(QLatin1Char('\n')).filter(QStringLiteral("The stored settings "));
}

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
  void okReplacesAFileThatCouldNotBeRead_data();
  void okReplacesAFileThatCouldNotBeRead();
  void okOnAStoreThatCannotBeWritten_data();
  void okOnAStoreThatCannotBeWritten();
  void aWriterKilledHalfwayLeavesTheOldFile();
};

void SettingsFailuresTest::startUpFallsBackToZeroAndWritesNothing_data() {
  QTest::addColumn<int>("setup");
  QTest::addColumn<QByteArray>("content");
  QTest::addColumn<int>("delay");
  QTest::addColumn<QString>("note");  // what the log says, %1 the file; empty: nothing said
  const auto text = static_cast<int>(Setup::Text);
  const auto link = static_cast<int>(Setup::Link);
  const QByteArray good("InterChannelDelay=dword:000004e2\n");
  const QString notRegular =
      QStringLiteral("The stored settings were not read: %1 is not a regular file.");
  const QString tooLarge =
      QStringLiteral("The stored settings were not read: %1 is larger than 4096 bytes.");
  const auto unread = [](int line, const char* shown) {
    return QStringLiteral(
               "The stored settings line %1 in %2 cannot be read and counts as no value: \"%3\".")
        .arg(line)
        .arg(QStringLiteral("%1"), QString::fromLatin1(shown));
  };
  // A missing store is the first start: nothing to say. A line that cannot be
  // read is named, once, so that a value taken as 0 is not taken for the setting.
  QTest::newRow("no store") << static_cast<int>(Setup::Nothing) << QByteArray() << 0 << QString();
  QTest::newRow("empty") << text << QByteArray() << 0 << QString();
  QTest::newRow("another type") << text << QByteArray("InterChannelDelay=sz:1250\n") << 0
                                << unread(1, "InterChannelDelay=sz:1250");
  QTest::newRow("binary type") << text << QByteArray("InterChannelDelay=hex:e2,04,00,00\n") << 0
                               << unread(1, "InterChannelDelay=hex:e2,04,00,00");
  QTest::newRow("spaces round the equals sign")
      << text << QByteArray("InterChannelDelay = dword:4e2\r\n") << 0
      << unread(1, "InterChannelDelay = dword:4e2");
  QTest::newRow("fewer digits") << text << QByteArray("InterChannelDelay=dword:000004") << 4
                                << QString();
  QTest::newRow("cut in the name")
      << text << QByteArray("InterChann") << 0 << unread(1, "InterChann");
  QTest::newRow("garbage, named once in the log")
      << text << QByteArray("\xff\xfe\x00\x01=\r\n\x80", 8) << 0
      << unread(1, "\\xFF\\xFE\\x00\\x01=") + "\n" + unread(2, "\\x80");
  QTest::newRow("a value of another name, and a bad line beside a good one")
      << text << QByteArray("Comment=sz:kept\nnoise\n").append(good) << 1250 << unread(2, "noise");
  QTest::newRow("five bad lines: three named")
      << text << QByteArray("a\nb\nc\nd\n").append(good).append("e\n") << 1250
      << unread(1, "a") + "\n" + unread(2, "b") + "\n" + unread(3, "c") +
             "\nThe stored settings in %1 have 2 more lines that cannot be read.";
  QTest::newRow("good, for comparison") << text << good << 1250 << QString();
  QTest::newRow("good, at the size limit")
      << text << QByteArray(4096 - good.size(), '\n').append(good) << 1250 << QString();
  QTest::newRow("a link to a good file") << link << QByteArray("real") << 1250 << QString();
  // What is not a settings file at all is neither waited on nor read whole.
  QTest::newRow("a directory at its name")
      << static_cast<int>(Setup::Directory) << QByteArray() << 0 << notRegular;
  QTest::newRow("a FIFO") << static_cast<int>(Setup::Fifo) << QByteArray() << 0 << notRegular;
  QTest::newRow("a link to /dev/zero") << link << QByteArray("/dev/zero") << 0 << notRegular;
  QTest::newRow("one byte past the size limit")
      << text << QByteArray(4097 - good.size(), '\n').append(good) << 0 << tooLarge;
  QTest::newRow("a megabyte of noise")
      << text << QByteArray(1 << 20, '\x9c').append(good) << 0 << tooLarge;
  QTest::newRow("20 MB of newlines")
      << text << QByteArray(20 << 20, '\n').append(good) << 0 << tooLarge;
}

void SettingsFailuresTest::startUpFallsBackToZeroAndWritesNothing() {
  QFETCH(int, setup);
  QFETCH(QByteArray, content);
  QFETCH(int, delay);
  QFETCH(QString, note);
  Window w;
  make(static_cast<Setup>(setup), w.file, content);
  if (setup == static_cast<int>(Setup::Link) && content == "real") {
    std::ofstream(w.file.parent_path() / "real") << "InterChannelDelay=dword:000004e2\n";
  }
  const auto before = snapshot(w.home.path().toStdString());

  // A start-up that blocks would hang here: the alarm ends the test instead.
  ::alarm(20);
  QElapsedTimer startUp;
  startUp.start();
  TMainForm& form = w.start();
  const qint64 elapsedMs = startUp.elapsed();
  ::alarm(0);
  QVERIFY2(elapsedMs < 1000, qPrintable(QString::number(elapsedMs) + " ms"));
  QCOMPARE(form.state().InterChannelDelay, delay);
  QCOMPARE(form.findChild<quorin::Panel*>(QStringLiteral("DelayPanel"))->caption(), caption(delay));
  QVERIFY(w.errors.isEmpty());
  const QStringList notes = settingsNotes(form);
  if (note.isEmpty()) {
    QCOMPARE(notes, QStringList());
  } else {
    QCOMPARE(notes.join('\n'), note.arg(QString::fromStdString(w.file.string())));
  }
  QVERIFY(snapshot(w.home.path().toStdString()) == before);
}

void SettingsFailuresTest::okReplacesAFileThatCouldNotBeRead_data() {
  QTest::addColumn<int>("setup");
  QTest::addColumn<QByteArray>("content");
  QTest::newRow("a FIFO") << static_cast<int>(Setup::Fifo) << QByteArray();
  QTest::newRow("a link to /dev/zero") << static_cast<int>(Setup::Link) << QByteArray("/dev/zero");
  QTest::newRow("20 MB of newlines") << static_cast<int>(Setup::Text) << QByteArray(20 << 20, '\n');
}

// The operator asked for the value to be kept: what could not be read gives
// way to a settings file holding it, and nothing waits on the way.
void SettingsFailuresTest::okReplacesAFileThatCouldNotBeRead() {
  QFETCH(int, setup);
  QFETCH(QByteArray, content);
  Window w;
  make(static_cast<Setup>(setup), w.file, content);
  w.start();
  ::alarm(20);
  w.chooseInDialog(8);
  ::alarm(0);
  QVERIFY(w.errors.isEmpty());
  QVERIFY(fs::is_regular_file(fs::symlink_status(w.file)));
  QCOMPARE(readAll(w.file), std::string("InterChannelDelay=dword:000007d0\n"));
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
