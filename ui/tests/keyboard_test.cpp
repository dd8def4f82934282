// The window under an operator's keys: Tab, Space and Return sent to the
// window as a keyboard sends them (the focused control gets them, Tab moves
// the focus), before a run, during one and after one. Nothing collapsed can be
// reached, the log lets Tab go on, and the window opens on Go.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <functional>
#include <memory>

#include "bench/dac_presets.h"
#include "engine/settings_store.h"
#include "engine/testing/manual_clock.h"
#include "sim/simulated_bench.h"
#include "ui/application.h"
#include "ui/main_form.h"

using quorin::TMainForm;
using quorin::sim::Operation;

namespace {

struct Fixture {
  quorin::sim::SimulatedBench bus;  // a reference and a 16-channel target with A/D inputs
  quorin::MemorySettingsStore settings;
  quorin::testing::ManualClock clock;
  QStringList errors;
  std::unique_ptr<TMainForm> form;

  Fixture() {
    clock.stepPerCounterRead = 100'000;  // a paced wait pumps once per 10 ms
  }

  // The window as the program opens it: shown, active, with the platform's
  // message font.
  bool open() {
    form = std::make_unique<TMainForm>(bus, settings, clock);
    form->setErrorDisplay([this](const QString& text) { errors << text; });
    form->show();
    form->activateWindow();
    return QTest::qWaitForWindowActive(form.get());
  }

  template <class T = QWidget>
  T* control(const char* name) const {
    T* found = form->findChild<T*>(QString::fromLatin1(name));
    if (found == nullptr) qWarning("no control %s", name);
    return found;
  }

  quorin::LogMemo* memo() const { return control<quorin::LogMemo>("MainMemo"); }
  QStringList log() const { return memo()->logText().split('\n'); }

  std::uint64_t deviceCalls() const {
    std::uint64_t calls = 0;
    for (std::size_t op = 0; op < quorin::sim::kOperationCount; ++op) {
      calls += bus.callCount(static_cast<Operation>(op));
    }
    return calls;
  }
  // Every call but the A/D monitor's scans, which only read the boards (the
  // monitor stays live during a run, and Space may tick its box).
  std::uint64_t drivingCalls() const {
    return deviceCalls() - bus.callCount(Operation::ADC_GetScanV);
  }

  QRadioButton* rangeRadio(int index) const {
    return control<quorin::RadioGroup>("RangeRadios")->item(index);
  }
  int rangeIndex() const { return control<quorin::RadioGroup>("RangeRadios")->itemIndex(); }

  // A key as the keyboard sends it: to the window, which hands it to the
  // focused control (or moves the focus, for Tab).
  void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(form->windowHandle(), key, modifiers);
  }
};

// Every control that a key may reach must be in view: not inside a strip
// collapsed to nothing, and not zero-sized itself.
bool inView(const QWidget* control, const QWidget* window) {
  for (const QWidget* w = control; w != nullptr && w != window; w = w->parentWidget()) {
    if (w->isHidden() || w->width() <= 0 || w->height() <= 0) return false;
  }
  return true;
}

// The log's lines that report a device call ("DACMultiDirect: OK", "DIO_Configure:
// Error 1", ...); what the operator typed into the log around them is left out.
QStringList deviceCallLines(const QStringList& log) {
  static const QRegularExpression call(QStringLiteral("^\\S+: (OK|Error \\d+)$"));
  QStringList lines;
  for (const QString& line : log) {
    if (call.match(line.trimmed()).hasMatch()) lines << line.trimmed();
  }
  return lines;
}

// The controls inside the two lower strips, which come into view only after
// a completed run.
const char* const kStripControls[] = {"ADCheck", "DACLowButton", "DACMidButton", "DACHighButton",
                                      "SmoothTrack"};

}  // namespace

class KeyboardTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    savedDir_ = QDir::currentPath();
    QVERIFY(QDir::setCurrent(workDir_.path()));
  }
  void cleanupTestCase() { QDir::setCurrent(savedDir_); }

  void theWindowOpensOnGo();
  void theFocusMarkIsDrawnFromTheStart();
  void spaceAgainAfterARunStartsASecondRunWithTheSameRange();
  void tabIntoTheRangeGroupLandsOnTheCheckedRadio_data();
  void tabIntoTheRangeGroupLandsOnTheCheckedRadio();
  void returnPressesTheFocusedButton_data();
  void returnPressesTheFocusedButton();
  void tabAndSpaceBeforeAnyRunReachNothingCollapsed();
  void tabSpaceAndReturnDuringARunDriveNothing_data();
  void tabSpaceAndReturnDuringARunDriveNothing();
  void afterARunTheStripsAreReachedAndTheDacButtonsWork();
  void tabLeavesTheLog();
  void logLinesBreakOnlyAtSpacesAndTabs_data();
  void logLinesBreakOnlyAtSpacesAndTabs();
  void aWordWiderThanTheLogBreaksAndTheLogStaysAtItsLeftMargin();
  void aCopyOfTheLogIsTheTextAsWritten();
  void theLargestStoredDelayGivesOneWaitOfSixteenSeconds();

 private:
  QTemporaryDir workDir_;  // the correction files of the runs
  QString savedDir_;
};

void KeyboardTest::theWindowOpensOnGo() {
  Fixture f;
  QVERIFY(f.open());
  QCOMPARE(QApplication::focusWidget(), f.control("GoButton"));
  // Space on Go runs a calibration.
  f.press(Qt::Key_Space);
  QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.join('\n')));
  QCOMPARE(f.log().last(), QStringLiteral("Done."));
}

// Styles draw the focus mark only once a key has moved the focus; the window
// draws it from the start, so that the operator sees that Space and Return go
// to Go.
void KeyboardTest::theFocusMarkIsDrawnFromTheStart() {
  Fixture f;
  QVERIFY(f.open());
  QWidget* go = f.control("GoButton");
  QVERIFY(go->hasFocus());
  const QImage marked = go->grab().toImage();
  f.form->setAttribute(Qt::WA_KeyboardFocusChange, false);
  QVERIFY(go->grab().toImage() != marked);
}

// The operator's case: Space on Go, then Space again once the run has
// finished. Go is disabled during the run; the focus waits in the log, where a
// Space changes no setting, and is back on Go at the end: the second Space is
// a second run on the same range.
void KeyboardTest::spaceAgainAfterARunStartsASecondRunWithTheSameRange() {
  Fixture f;
  QVERIFY(f.open());
  f.form->state().InterChannelDelay = 1000;
  QString focusedInTheRun;
  QTimer inWait;
  QObject::connect(&inWait, &QTimer::timeout, [&] {
    if (!focusedInTheRun.isEmpty() || !f.log().contains("Loading 1-to-1...")) return;
    focusedInTheRun = QApplication::focusWidget()->objectName();
    f.press(Qt::Key_Space);  // the operator presses again too early
  });
  inWait.start(0);
  f.press(Qt::Key_Space);
  inWait.stop();
  QCOMPARE(focusedInTheRun, QStringLiteral("MainMemo"));
  QCOMPARE(f.log().last(), QStringLiteral("Done."));
  QCOMPARE(QApplication::focusWidget(), f.control("GoButton"));
  QCOMPARE(f.rangeIndex(), 1);
  const std::optional<std::uint32_t> range = f.bus.boardRange(1);
  QVERIFY(range.has_value());

  f.form->state().InterChannelDelay = 0;
  f.form->clearLog();
  const std::uint64_t rangesSet = f.bus.callCount(Operation::DACSetBoardRange);
  f.press(Qt::Key_Space);
  QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.join('\n')));
  QCOMPARE(f.log().last(), QStringLiteral("Done."));
  QCOMPARE(f.bus.callCount(Operation::DACSetBoardRange), rangesSet + 1);
  QCOMPARE(f.bus.boardRange(1), range);
  QCOMPARE(f.rangeIndex(), 1);
  QCOMPARE(QApplication::focusWidget(), f.control("GoButton"));
}

void KeyboardTest::tabIntoTheRangeGroupLandsOnTheCheckedRadio_data() {
  QTest::addColumn<int>("checked");
  QTest::addColumn<bool>("duringARun");
  QTest::newRow("the design's \u00b15V") << 1 << false;
  QTest::newRow("0-5V, the first") << 0 << false;
  QTest::newRow("\u00b110V, the last") << 3 << false;
  QTest::newRow("\u00b15V, while Go is disabled by a run") << 1 << true;
}

// As on the platform, the range group is one stop of the tab order, its
// checked radio: Tab from Go (or from the log past a disabled Go) and
// Shift+Tab from the offset box land there, where Space changes nothing. The
// arrow keys still choose another range, which then holds the stop.
void KeyboardTest::tabIntoTheRangeGroupLandsOnTheCheckedRadio() {
  QFETCH(int, checked);
  QFETCH(bool, duringARun);
  Fixture f;
  QVERIFY(f.open());
  f.control<quorin::RadioGroup>("RangeRadios")->setItemIndex(checked);
  QRadioButton* stop = f.rangeRadio(checked);
  const auto tabThrough = [&] {
    f.press(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(stop));
    f.press(Qt::Key_Space);
    QCOMPARE(f.rangeIndex(), checked);
    f.press(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), f.control("OffsetEdit"));
    f.press(Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(stop));
    f.press(Qt::Key_Space);
    QCOMPARE(f.rangeIndex(), checked);
  };
  if (!duringARun) {
    tabThrough();
  } else {
    f.form->state().InterChannelDelay = 1000;
    bool pressed = false;
    QTimer inWait;
    QObject::connect(&inWait, &QTimer::timeout, [&] {
      if (pressed || !f.log().contains("Loading 1-to-1...")) return;
      pressed = true;
      tabThrough();
    });
    inWait.start(0);
    f.press(Qt::Key_Space);
    inWait.stop();
    QVERIFY(pressed);
    QCOMPARE(f.log().last(), QStringLiteral("Done."));
    // The operator moved the focus during the run: it stays where they left it.
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(stop));
  }
  // An arrow chooses the next range as on the platform, and Tab then comes
  // back to that one.
  const int next = checked == 3 ? 2 : checked + 1;
  f.press(checked == 3 ? Qt::Key_Left : Qt::Key_Right);
  QCOMPARE(f.rangeIndex(), next);
  QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(f.rangeRadio(next)));
  f.control("GoButton")->setFocus();
  f.press(Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(f.rangeRadio(next)));
  QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.join('\n')));
}

void KeyboardTest::returnPressesTheFocusedButton_data() {
  QTest::addColumn<QString>("button");
  QTest::addColumn<Qt::Key>("key");
  QTest::addColumn<QString>("lastLine");
  QTest::addColumn<int>("outputCode");  // of target channel 15 afterwards; -1: not checked
  QTest::newRow("Go") << "GoButton" << Qt::Key_Return << "Done." << -1;
  QTest::newRow("Go, keypad Enter") << "GoButton" << Qt::Key_Enter << "Done." << -1;
  QTest::newRow("DIO Test") << "Button1" << Qt::Key_Return << "DIO loopback: PASS." << -1;
  QTest::newRow("1/10") << "DACLowButton" << Qt::Key_Return << "DACMultiDirect: OK"
                        << int{quorin::kDacLowCode};
  QTest::newRow("Mid") << "DACMidButton" << Qt::Key_Return << "DACMultiDirect: OK"
                       << int{quorin::kDacMidCode};
  QTest::newRow("9/10") << "DACHighButton" << Qt::Key_Return << "DACMultiDirect: OK"
                        << int{quorin::kDacHighCode};
}

// Return (and the keypad's Enter) presses the button that has the focus, as
// Space does. Each after a completed run, which found the boards and brought
// the DAC buttons into view.
void KeyboardTest::returnPressesTheFocusedButton() {
  QFETCH(QString, button);
  QFETCH(Qt::Key, key);
  QFETCH(QString, lastLine);
  QFETCH(int, outputCode);
  Fixture f;
  QVERIFY(f.open());
  f.press(Qt::Key_Return);  // Go, which the window opens on
  QCOMPARE(f.log().last(), QStringLiteral("Done."));
  f.form->clearLog();
  const std::uint64_t calls = f.deviceCalls();
  QWidget* target = f.control(button.toLatin1().constData());
  target->setFocus();
  QCOMPARE(QApplication::focusWidget(), target);
  f.press(key);
  QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.join('\n')));
  QCOMPARE(f.log().last(), lastLine);
  QVERIFY(f.deviceCalls() > calls);
  if (outputCode >= 0) {
    QCOMPARE(f.bus.lastOutputCode(1, 15), std::optional<std::uint16_t>(outputCode));
  }
}

// The operator's complaint: from the offset box, about 20 presses of Tab and
// a Space gave "DACMultiDirect: Error 1". Now the focus goes round the
// controls in view only; Space and Return on each of them make no device
// call, except on Go, which is what starts a run.
void KeyboardTest::tabAndSpaceBeforeAnyRunReachNothingCollapsed() {
  Fixture f;
  QVERIFY(f.open());
  QWidget* go = f.control("GoButton");
  QList<QWidget*> visited;
  for (int press = 0; press < 30; ++press) {
    f.press(Qt::Key_Tab);
    QWidget* focused = QApplication::focusWidget();
    QVERIFY(focused != nullptr);
    QVERIFY2(inView(focused, f.form.get()), qPrintable(focused->objectName()));
    visited << focused;
    if (focused == go) continue;  // Space there is a run, as it should be
    const std::uint64_t calls = f.deviceCalls();
    f.press(Qt::Key_Space);
    f.press(Qt::Key_Return);
    QCOMPARE(f.deviceCalls(), calls);
  }
  for (const char* name : kStripControls) QVERIFY2(!visited.contains(f.control(name)), name);
  // Round the whole chain: Go, the range, the offset box, DIO Test, the
  // sixteen channel boxes and the log, and back to Go.
  QVERIFY(visited.contains(go));
  QVERIFY(visited.contains(f.control("Button1")));
  QVERIFY(visited.contains(f.control("MainMemo")));
  QCOMPARE(f.deviceCalls(), std::uint64_t{0});
  for (const QString& line : f.log()) QVERIFY2(!line.startsWith("DAC"), qPrintable(line));
  QVERIFY(f.errors.isEmpty());
  QVERIFY(!f.control<QCheckBox>("ADCheck")->isChecked());
}

void KeyboardTest::tabSpaceAndReturnDuringARunDriveNothing_data() {
  QTest::addColumn<bool>("afterACompletedRun");
  QTest::newRow("the first run") << false;
  QTest::newRow("a run after a completed one") << true;
}

// While a run waits after an identity load (1 s each here), the operator goes
// round the window with Tab, Space and Return: no key reaches a DAC button or
// DIO Test, no device call is made, and the run completes as usual.
void KeyboardTest::tabSpaceAndReturnDuringARunDriveNothing() {
  QFETCH(bool, afterACompletedRun);
  Fixture f;
  QVERIFY(f.open());
  if (afterACompletedRun) {
    f.press(Qt::Key_Space);
    QCOMPARE(f.log().last(), QStringLiteral("Done."));
    f.form->clearLog();  // so that the next "Loading 1-to-1..." is the new run's
    f.control("GoButton")->setFocus();
  }
  f.form->state().InterChannelDelay = 1000;
  const std::uint64_t dacCallsBefore = f.bus.callCount(Operation::DACMultiDirect);

  bool pressed = false;
  std::uint64_t callsDuringKeys = 0;
  QStringList linesBeforeKeys;
  QStringList linesAfterKeys;
  QStringList reached;
  QTimer inWait;
  QObject::connect(&inWait, &QTimer::timeout, [&] {
    if (pressed || !f.log().contains("Loading 1-to-1...")) return;
    pressed = true;
    const std::uint64_t calls = f.drivingCalls();
    linesBeforeKeys = deviceCallLines(f.log());
    for (int press = 0; press < 30; ++press) {
      f.press(Qt::Key_Tab);
      QWidget* focused = QApplication::focusWidget();
      if (focused == nullptr) continue;
      reached << focused->objectName();
      if (!inView(focused, f.form.get())) reached << QStringLiteral("(out of view)");
      f.press(Qt::Key_Space);
      f.press(Qt::Key_Return);
    }
    callsDuringKeys = f.drivingCalls() - calls;
    linesAfterKeys = deviceCallLines(f.log());
  });
  inWait.start(0);
  f.press(Qt::Key_Space);  // Go
  inWait.stop();

  QVERIFY(pressed);
  QCOMPARE(callsDuringKeys, std::uint64_t{0});
  QCOMPARE(linesAfterKeys, linesBeforeKeys);
  for (const char* name :
       {"GoButton", "Button1", "DACLowButton", "DACMidButton", "DACHighButton", "SmoothTrack"}) {
    QVERIFY2(!reached.contains(QString::fromLatin1(name)), name);
  }
  QVERIFY2(!reached.contains("(out of view)"), qPrintable(reached.join(' ')));
  QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.join('\n')));
  const QStringList log = f.log();
  QCOMPARE(log.last(), QStringLiteral("Done."));
  QVERIFY(!log.contains("Testing DIO loopback..."));
  // The run's own two settings of every output, and nothing else.
  QCOMPARE(f.bus.callCount(Operation::DACMultiDirect) - dacCallsBefore, std::uint64_t{2});
}

// After a completed run both strips are in view: Tab reaches the DAC buttons
// and Space presses them.
void KeyboardTest::afterARunTheStripsAreReachedAndTheDacButtonsWork() {
  Fixture f;
  QVERIFY(f.open());
  f.press(Qt::Key_Space);
  QCOMPARE(f.log().last(), QStringLiteral("Done."));
  QWidget* high = f.control("DACHighButton");
  for (int press = 0; press < 40 && QApplication::focusWidget() != high; ++press) {
    f.press(Qt::Key_Tab);
  }
  QCOMPARE(QApplication::focusWidget(), high);
  f.press(Qt::Key_Space);
  QCOMPARE(f.log().last(), QStringLiteral("DACMultiDirect: OK"));
  QCOMPARE(f.bus.lastOutputCode(1, 15), std::optional<std::uint16_t>(58982));
}

void KeyboardTest::tabLeavesTheLog() {
  Fixture f;
  QVERIFY(f.open());
  quorin::LogMemo* memo = f.memo();
  const QString text = memo->logText();
  memo->setFocus();
  f.press(Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), f.control("GoButton"));
  f.press(Qt::Key_Backtab, Qt::ShiftModifier);
  QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(memo));
  QCOMPARE(memo->logText(), text);  // no tab character typed into it
}

void KeyboardTest::logLinesBreakOnlyAtSpacesAndTabs_data() {
  QTest::addColumn<QString>("line");
  // A reference reading line of a run, one value per TAB.
  QTest::newRow("high reference values")
      << "F0DE.0000\tEF5D.0000\tF169.0000\tEEB9.0000\tF071.0000\tEE8C.0000\tF11F.0000\tEFB2.0000\t"
         "F128.0000\tEF18.0000\tF08D.0000\tEEC8.0000\tF0E9.0000\tEF2E.0000\tF12B.0000\tEF53.0000";
  QTest::newRow("words, signs and points")
      << "Mismatch on channel 3: -.002 V against 4.999 V at code 61440 (.013sec), 0-10V "
         "+-5V 1/10 a-b a/b DACSetChannelCal(15): Error 4294967295 " +
             QString(QChar(0xB1)) + "10V 2" + QChar(0xBD) + " sec";
}

void KeyboardTest::logLinesBreakOnlyAtSpacesAndTabs() {
  QFETCH(QString, line);
  Fixture f;
  QVERIFY(f.open());
  f.form->appendLog(line.toLatin1().toStdString());
  QCOMPARE(f.log().last(), line);
  quorin::LogMemo* memo = f.memo();
  int wrapped = 0;
  for (const int width : {505, 560, 640, 720, 840}) {
    f.form->resize(width, 313);
    QApplication::processEvents();
    const QTextBlock block = memo->document()->lastBlock();
    memo->document()->documentLayout()->blockBoundingRect(block);  // lays the block out
    QTextLayout* layout = block.layout();
    QVERIFY(layout->lineCount() > 0);
    if (layout->lineCount() > 1) ++wrapped;
    const QString shown = block.text();
    for (int i = 0; i + 1 < layout->lineCount(); ++i) {
      const QTextLine textLine = layout->lineAt(i);
      const QChar last = shown[textLine.textStart() + textLine.textLength() - 1];
      QVERIFY2(last == ' ' || last == '\t',
               qPrintable(QStringLiteral("width %1: line %2 ends in \"%3\"")
                              .arg(width)
                              .arg(i)
                              .arg(quorin::LogMemo::withoutJoiners(
                                  shown.mid(textLine.textStart(), textLine.textLength())))));
    }
  }
  QVERIFY(wrapped > 0);  // the line was long enough to wrap at all
}

// A word wider than the log, such as a long path in the start-up note, used
// to run past the edge; the caret at its end scrolled the whole log sideways,
// cutting every help line at the left. It now breaks where the line ends.
void KeyboardTest::aWordWiderThanTheLogBreaksAndTheLogStaysAtItsLeftMargin() {
  Fixture f;
  QVERIFY(f.open());
  const QString path = "/home/operator/" + QString(40, 'x') + "/" + QString(40, 'y') + "/" +
                       QString(40, 'z') + "/quorin/settings";
  f.form->appendLog(
      ("The stored settings were not read: " + path + " is not a regular file.").toStdString());
  quorin::LogMemo* memo = f.memo();
  for (const int width : {490, 505, 840}) {
    f.form->resize(width, 313);
    QApplication::processEvents();
    memo->ensureCursorVisible();
    QCOMPARE(memo->horizontalScrollBar()->value(), 0);
    QCOMPARE(memo->horizontalScrollBar()->maximum(), 0);
    const QTextBlock block = memo->document()->lastBlock();
    memo->document()->documentLayout()->blockBoundingRect(block);  // lays the block out
    QTextLayout* layout = block.layout();
    QVERIFY(layout->lineCount() > 1);
    for (int i = 0; i < layout->lineCount(); ++i) {
      QVERIFY2(layout->lineAt(i).naturalTextWidth() <= memo->viewport()->width(),
               qPrintable(QStringLiteral("width %1, line %2").arg(width).arg(i)));
    }
  }
  QCOMPARE(f.log().last(),
           "The stored settings were not read: " + path + " is not a regular file.");
}

void KeyboardTest::aCopyOfTheLogIsTheTextAsWritten() {
  Fixture f;
  QVERIFY(f.open());
  f.form->clearLog();
  f.form->appendLog("Low reference values:");
  f.form->appendLog("104F.0000\t0FC4.0000\t10B1.0000");
  f.memo()->setFocus();
  f.press(Qt::Key_A, Qt::ControlModifier);
  f.press(Qt::Key_C, Qt::ControlModifier);
  QCOMPARE(QApplication::clipboard()->text(),
           QStringLiteral("Low reference values:\n104F.0000\t0FC4.0000\t10B1.0000"));
}

// A stored delay of 0x7FFFFFFF ms (a damaged setting) used to make one paced
// wait of 24.9 days. Loaded, it is 16 s, the most the dialog can set: a run of
// one channel started with Space waits once, 16 s, and completes.
void KeyboardTest::theLargestStoredDelayGivesOneWaitOfSixteenSeconds() {
  Fixture f;
  f.settings.numbers["InterChannelDelay"] = 0x7FFFFFFF;
  QVERIFY(f.open());
  QCOMPARE(f.form->state().InterChannelDelay, 16000);
  const QList<QCheckBox*> boxes = f.control("ChannelPanel")->findChildren<QCheckBox*>();
  QCOMPARE(boxes.size(), 16);
  for (int channel = 1; channel < 16; ++channel) boxes[channel]->setChecked(false);
  const std::int64_t counterBefore = f.clock.counter;
  f.press(Qt::Key_Space);  // Go
  QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.join('\n')));
  QCOMPARE(f.log().last(), QStringLiteral("Done."));
  QCOMPARE(f.bus.callCount(Operation::DACSetChannelCal), std::uint64_t{2});  // load and upload
  const std::int64_t waitedMs = (f.clock.counter - counterBefore) / f.form->state().TicksPerMs;
  // The wait ends at the first counter reading past its end: one 10 ms step
  // late at most, and the step of that reading itself.
  QVERIFY2(waitedMs >= 16000 && waitedMs <= 16020, qPrintable(QString::number(waitedMs)));
}

// The window as the program runs it: the program's application object, with
// its style, and the platform's fonts.
int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  quorin::QuorinApplication app(argc, argv);
  KeyboardTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "keyboard_test.moc"
