// The settings file that stands in for the registry: what is read, what reads as 0, how a
// value is stored, and that a failed write reports the registry's error and
// leaves the old file as it was.
#include <sys/resource.h>
#include <sys/stat.h>

#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <filesystem>
#include <fstream>

#include "engine/errors.h"
#include "engine/settings_store.h"
#include "engine/testing/scratch_dir.h"

namespace fs = std::filesystem;
using quorin::FileSettingsStore;

using quorin::testing::readFile;
using quorin::testing::writeFile;

// Tests for FileSettingsStore alone, without the window: each test builds its own store on a path
// under dir_ and checks the file on disk as well as what the store reads back.
class SettingsStoreTest : public QObject {
  Q_OBJECT

 private slots:
  void readsADwordInItsCommonFormsAndZeroOtherwise_data();
  void readsADwordInItsCommonFormsAndZeroOtherwise();
  void readingCreatesNothing();
  void writeCreatesTheFolderAndKeepsOtherValues();
  void theFileIsReadableByItsOwnerOnlyWhateverTheUmask();
  void failedWriteRaisesTheRegistryErrorAndKeepsTheFile();
  void folderThatCannotBeMadeStoresNothingSilently();
  void fileLivesUnderTheConfigurationFolder();

 private:
  // One scratch folder for every test function; each test works in a subfolder of its own name, so
  // no test sees another's files.
  QTemporaryDir dir_;
};

void SettingsStoreTest::readsADwordInItsCommonFormsAndZeroOtherwise_data() {
  QTest::addColumn<QByteArray>("content");  // empty: no file at all
  QTest::addColumn<int>("expected");
  QTest::newRow("no file") << QByteArray() << 0;
  // Eight hex digits read as a 32-bit value: 0x4e2 is 4*256 + 14*16 + 2 = 1250.
  QTest::newRow("1250") << QByteArray("InterChannelDelay=dword:000004e2\n") << 1250;
  QTest::newRow("upper-case digits") << QByteArray("InterChannelDelay=dword:000004E2\n") << 1250;
  // The digits are taken as a two's-complement 32-bit value: 0xffffff06 is 2^32 - 250, so it reads
  // as -250 and not as a large positive number.
  QTest::newRow("-250") << QByteArray("InterChannelDelay=dword:ffffff06\n") << -250;
  // The value is found by its name on any line, not only the first: 0x12c is 300.
  QTest::newRow("beside others") << QByteArray("Other=sz:x\nInterChannelDelay=dword:0000012c\n")
                                 << 300;
  QTest::newRow("text value") << QByteArray("InterChannelDelay=sz:1250\n") << 0;
  // The explicit length keeps the embedded NUL byte, which would otherwise end the literal.
  QTest::newRow("garbage") << QByteArray("\x01\xff\x00garbage=\n\n", 12) << 0;
  // Nine digits read as 0 even though the value would fit, so the limit is on the count of digits,
  // not on the size of the value.
  QTest::newRow("too many digits") << QByteArray("InterChannelDelay=dword:0000004e2\n") << 0;
  QTest::newRow("no digits") << QByteArray("InterChannelDelay=dword:\n") << 0;
  QTest::newRow("not hex") << QByteArray("InterChannelDelay=dword:0000x4e2\n") << 0;
  // The common forms of a hand edit.
  QTest::newRow("last line unended") << QByteArray("InterChannelDelay=dword:000004e2") << 1250;
  QTest::newRow("fewer digits") << QByteArray("InterChannelDelay=dword:4E2\n") << 1250;
  // A single digit is enough: "7" reads as 7.
  QTest::newRow("one digit, unended") << QByteArray("InterChannelDelay=dword:7") << 7;
  QTest::newRow("CR LF") << QByteArray("Other=sz:x\r\nInterChannelDelay=dword:000004e2\r\n")
                         << 1250;
  QTest::newRow("CR LF, the last line unended")
      << QByteArray("\r\nInterChannelDelay=dword:12c") << 300;
  // The name must match whole; a longer name that starts with the same letters is not taken.
  QTest::newRow("other name") << QByteArray("InterChannelDelays=dword:000004e2\n") << 0;
}

void SettingsStoreTest::readsADwordInItsCommonFormsAndZeroOtherwise() {
  QFETCH(QByteArray, content);
  QFETCH(int, expected);
  // Each row gets a folder named by its data tag, so a file written for one row is never read by
  // another; the "no file" row writes nothing there.
  const fs::path file = fs::path(dir_.path().toStdString()) / QTest::currentDataTag() / "settings";
  if (!content.isEmpty()) writeFile(file, content.toStdString());
  QCOMPARE(FileSettingsStore(file).readInt32("InterChannelDelay"), expected);
}

void SettingsStoreTest::readingCreatesNothing() {
  const fs::path folder = fs::path(dir_.path().toStdString()) / "untouched" / "quorin";
  QCOMPARE(FileSettingsStore(folder / "settings").readInt32("InterChannelDelay"), 0);
  // A read that finds no file creates neither the file's folder nor its parent.
  QVERIFY(!fs::exists(folder.parent_path()));
}

void SettingsStoreTest::writeCreatesTheFolderAndKeepsOtherValues() {
  const fs::path file = fs::path(dir_.path().toStdString()) / "new" / "quorin" / "settings";
  FileSettingsStore store(file);
  store.writeInt32("InterChannelDelay", 1250);
  // The first write creates both missing folder levels and a file holding only this value.
  QCOMPARE(readFile(file), std::string("InterChannelDelay=dword:000004e2\n"));

  writeFile(file, "Before=sz:a\nInterChannelDelay=sz:old\nAfter=dword:00000001\n");
  // The line of the same name is replaced where it stands, even though it held another type, and
  // the lines before and after keep their places.
  store.writeInt32("InterChannelDelay", -250);
  QCOMPARE(readFile(file),
           std::string("Before=sz:a\nInterChannelDelay=dword:ffffff06\nAfter=dword:00000001\n"));
  QCOMPARE(store.readInt32("InterChannelDelay"), -250);
  QCOMPARE(store.readInt32("After"), 1);
  // A hand-edited file: its unended last line is kept, and the lines are
  // written back ended by line feeds alone.
  writeFile(file, "Comment=sz:kept\r\nInterChannelDelay=dword:4e2\r\nAfter=sz:unended");
  store.writeInt32("InterChannelDelay", 250);
  QCOMPARE(readFile(file),
           std::string("Comment=sz:kept\nInterChannelDelay=dword:000000fa\nAfter=sz:unended\n"));
  // Nothing is left beside the file.
  QCOMPARE(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

// As a registry key is the user's own. With no umask at all the system's
// default mode would let every user read and write it; one that was readable
// by others before becomes the user's own with the next write.
void SettingsStoreTest::theFileIsReadableByItsOwnerOnlyWhateverTheUmask() {
  const fs::path file = fs::path(dir_.path().toStdString()) / "private" / "quorin" / "settings";
  // With umask 0 nothing masks the mode the store asks for, so a mode of 0600 has to come from the
  // store itself.
  const mode_t umaskBefore = ::umask(0);
  FileSettingsStore store(file);
  store.writeInt32("InterChannelDelay", 1250);
  struct stat status {};
  QCOMPARE(::stat(file.c_str(), &status), 0);
  // Masking with 07777 drops the file-type bits and keeps only the permission bits, so the result
  // can be compared with 0600 exactly.
  const mode_t first = status.st_mode & 07777;
  // Widening the mode to 0644 checks that the next write narrows it back.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read);
  store.writeInt32("InterChannelDelay", 250);
  QCOMPARE(::stat(file.c_str(), &status), 0);
  const mode_t second = status.st_mode & 07777;
  ::umask(umaskBefore);
  // The umask is restored before these checks, because a failing QCOMPARE returns from the
  // function and would leave umask 0 for the tests that follow.
  QCOMPARE(first, mode_t{0600});
  QCOMPARE(second, mode_t{0600});
  QCOMPARE(store.readInt32("InterChannelDelay"), 250);
}

void SettingsStoreTest::failedWriteRaisesTheRegistryErrorAndKeepsTheFile() {
  const fs::path file = fs::path(dir_.path().toStdString()) / "full" / "settings";
  const std::string old = "Comment=sz:a value that takes room\nInterChannelDelay=dword:000004e2\n";
  writeFile(file, old);

  // A disk that fills up after a few bytes: the file size limit makes every
  // write past it fail, also for root.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  QVERIFY(getrlimit(RLIMIT_FSIZE, &saved) == 0);
  rlimit small = saved;
  // Only the soft limit is lowered, to 16 bytes, which is less than the old file, so any rewrite
  // fails part way through; because the hard limit is left as it was, it can be raised back at the
  // end.
  small.rlim_cur = 16;
  QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
  QString message;
  try {
    // If no SettingsError is thrown, message stays empty and the comparison below fails.
    FileSettingsStore(file).writeInt32("InterChannelDelay", 250);
  } catch (const quorin::SettingsError& error) {
    message = QString::fromLatin1(error.what());
  }
  QVERIFY(setrlimit(RLIMIT_FSIZE, &saved) == 0);

  QCOMPARE(message, QStringLiteral("Failed to set data for 'InterChannelDelay'"));
  QCOMPARE(readFile(file), old);
  // A count of one entry shows that no temporary file was left beside the settings file.
  QCOMPARE(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

void SettingsStoreTest::folderThatCannotBeMadeStoresNothingSilently() {
  const fs::path blocker = fs::path(dir_.path().toStdString()) / "blocker";
  writeFile(blocker, "a file where the folder should be\n");
  // The store's folder would have to be made under a regular file, so creating it fails.
  FileSettingsStore store(blocker / "quorin" / "settings");
  store.writeInt32("InterChannelDelay", 250);  // must not throw
  // Nothing was stored, so the value reads as 0.
  QCOMPARE(store.readInt32("InterChannelDelay"), 0);
  QVERIFY(fs::is_regular_file(blocker));
}

void SettingsStoreTest::fileLivesUnderTheConfigurationFolder() {
  // isNull tells an unset variable from an empty one, so the original state can be put back at the
  // end.
  const QByteArray savedXdg = qgetenv("XDG_CONFIG_HOME");
  const QByteArray savedHome = qgetenv("HOME");
  qputenv("XDG_CONFIG_HOME", "/somewhere/config");
  qputenv("HOME", "/home/operator");
  QCOMPARE(quorin::defaultSettingsFile(), fs::path("/somewhere/config/quorin/settings"));
  // A relative XDG_CONFIG_HOME is not used; the path falls back to HOME/.config.
  qputenv("XDG_CONFIG_HOME", "relative/is/ignored");
  QCOMPARE(quorin::defaultSettingsFile(), fs::path("/home/operator/.config/quorin/settings"));
  qunsetenv("XDG_CONFIG_HOME");
  QCOMPARE(quorin::defaultSettingsFile(), fs::path("/home/operator/.config/quorin/settings"));
  qputenv("XDG_CONFIG_HOME", savedXdg);
  qputenv("HOME", savedHome);
  // qputenv with a null array leaves the variable set but empty, so a variable that was unset
  // before is removed again.
  if (savedXdg.isNull()) qunsetenv("XDG_CONFIG_HOME");
}

// No widgets are made, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(SettingsStoreTest)
#include "settings_store_test.moc"
