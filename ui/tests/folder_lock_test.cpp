// Go in a folder where another calibration is running stops at once with the
// lock's message and touches nothing, not a board nor a file; Go in a free
// folder first removes what runs killed while saving there left behind.
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

#include "engine/cal_file.h"
#include "engine/settings_store.h"
#include "engine/testing/manual_clock.h"
#include "engine/working_folder.h"
#include "sim/simulated_bench.h"
#include "ui/main_form.h"

namespace fs = std::filesystem;
using quorin::TMainForm;

namespace {

struct Fixture {
  QTemporaryDir dir;
  QString previous = QDir::currentPath();
  quorin::sim::SimulatedBench bus;  // the default bench: a reference and a 16-channel target
  quorin::MemorySettingsStore settings;
  quorin::testing::ManualClock clock;
  QStringList errors;
  std::unique_ptr<TMainForm> form;

  Fixture() {
    QDir::setCurrent(dir.path());
    clock.stepPerCounterRead = 1000;
    form = std::make_unique<TMainForm>(bus, settings, clock, [] {
      return std::optional<quorin::MessageFontInfo>(quorin::MessageFontInfo{"Verdana", -12});
    });
    form->setErrorDisplay([this](const QString& text) { errors << text; });
  }
  ~Fixture() {
    form.reset();
    QDir::setCurrent(previous);
  }

  std::uint64_t deviceCalls() const {
    std::uint64_t calls = 0;
    for (std::size_t op = 0; op < quorin::sim::kOperationCount; ++op) {
      calls += bus.callCount(static_cast<quorin::sim::Operation>(op));
    }
    return calls;
  }
  QString log() const {
    return form->findChild<QPlainTextEdit*>(QStringLiteral("MainMemo"))->toPlainText();
  }
  std::set<std::string> names() const {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir.path().toStdString())) {
      found.insert(entry.path().filename().string());
    }
    return found;
  }
};

}  // namespace

class FolderLockTest : public QObject {
  Q_OBJECT

 private slots:
  void goInAFolderInUseTouchesNothing();
  void goRemovesWhatKilledRunsLeft();
};

void FolderLockTest::goInAFolderInUseTouchesNothing() {
  Fixture f;
  std::ofstream("Cal0.txt") << "an earlier table";
  const QString logBefore = f.log();
  const auto namesBefore = f.names();
  {
    // Another run holds the folder (a separate hold, as another process's is).
    const quorin::WorkingFolderLock other;
    f.form->GoButtonClick();
    QCOMPARE(f.errors, QStringList{"Another calibration is running in this folder"});
    QCOMPARE(f.deviceCalls(), std::uint64_t{0});
    QCOMPARE(f.log(), logBefore);
    QCOMPARE(f.names(), namesBefore);
    QVERIFY(f.form->findChild<QPushButton*>(QStringLiteral("GoButton"))->isEnabled());
    QVERIFY(!f.form->handlerRunning());
  }
  // Once the other run has ended, Go runs.
  f.form->GoButtonClick();
  QCOMPARE(f.errors.size(), 1);
  QVERIFY(f.log().endsWith(QStringLiteral("Done.")));
  QCOMPARE(fs::file_size("Cal0.txt"), std::uintmax_t{65536 * 7});
}

void FolderLockTest::goRemovesWhatKilledRunsLeft() {
  Fixture f;
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  const std::string ofDead = ".Cal3.txt." + std::to_string(dead) + ".5EED.tmp";
  const std::string ofLive = ".Cal4.txt." + std::to_string(::getppid()) + ".5EED.tmp";
  const std::string lookAlike = ".Cal3.txt." + std::to_string(dead) + ".5eed.tmp";
  for (const auto& name : {ofDead, ofLive, lookAlike}) std::ofstream(name) << "part of a table";

  f.form->GoButtonClick();
  QVERIFY(f.errors.isEmpty());
  QVERIFY(f.log().endsWith(QStringLiteral("Done.")));
  std::set<std::string> expected{ofLive, lookAlike};
  for (int ch = 0; ch < 16; ++ch) expected.insert(quorin::CalFileName(ch));
  QCOMPARE(f.names(), expected);
}

QTEST_MAIN(FolderLockTest)
#include "folder_lock_test.moc"
