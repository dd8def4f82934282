// The operator window: its controls after start-up, the layout, the stored
// delay, the log, the A/D box, what the delay panel does with the delay
// dialog's answer, and the error guard. The dialog itself has its own test.
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <limits>
#include <memory>

#include "engine/number_formats.h"
#include "engine/settings_store.h"
#include "engine/testing/manual_clock.h"
#include "engine/text_encoding.h"
#include "sim/simulated_bench.h"
#include "ui/main_form.h"
#include "ui/tests/window_test_support.h"

using quorin::Panel;
using quorin::TMainForm;

namespace {

using quorin::testing::delayLabelOf;
using quorin::testing::delayText;
using quorin::testing::latin1;
using quorin::testing::nextTabStop;
using quorin::testing::trackOf;
using quorin::testing::whenDialogOpens;

// Holds everything the form is built from, so each test can change one part before calling make().
// Because control() dereferences form, make() must run first.
struct Fixture {
  quorin::sim::SimulatedBench bus;  // the default bench: a reference and a 16-channel target
  quorin::MemorySettingsStore settings;
  quorin::testing::ManualClock clock;
  // The provider lambda reads this member when the form asks for it, so a test sets or resets it
  // before make().
  std::optional<quorin::MessageFontInfo> messageFont = quorin::MessageFontInfo{"Verdana", -12};
  // Every text sent to the form's error display is collected here in order, and a run that
  // succeeds must leave it empty.
  QStringList errors;
  std::unique_ptr<TMainForm> form;

  Fixture() { clock.stepPerCounterRead = 1000; }  // paced waits make progress

  // Calling make() again replaces any earlier form. Errors go to the errors list from the start.
  TMainForm& make() {
    form = std::make_unique<TMainForm>(bus, settings, clock, [this] { return messageFont; });
    form->setErrorDisplay([this](const QString& text) { errors << text; });
    return *form;
  }

  // Looks a control up by object name and type. Because findChild also filters on T, a control of
  // another type gives null too, and that case also logs the warning.
  template <class T = QWidget>
  T* control(const char* name) const {
    T* found = form->findChild<T*>(QString::fromLatin1(name));
    if (found == nullptr) qWarning("no control %s", name);
    return found;
  }
};

}  // namespace

class MainFormTest : public QObject {
  Q_OBJECT

 private slots:
  void controlsAfterStartUp();
  void startUpState();
  void logTakesTheSlackOnResize();
  void stripsOpenToTheirDesignHeights();
  void nothingOverlapsAtTheMinimumSize();
  void messageFontSizesWindowAndDelayPanel_data();
  void messageFontSizesWindowAndDelayPanel();
  void storedDelayAtStartUp_data();
  void storedDelayAtStartUp();
  void logResultLines();
  void highBytesShowAsQuorinCalPrintsThem();
  void adCheckRunsItsHandlerOnEveryChangeOnly();
  void dialogOpensAtTheStoredPosition_data();
  void dialogOpensAtTheStoredPosition();
  void dialogOkAppliesShowsAndStores();
  void dialogWithoutOkChangesNothing_data();
  void dialogWithoutOkChangesNothing();
  void failedStoreIsShownAndTheValueStillApplies();
  void clickOnDelayPanelOpensTheDialog();
  void closeWaitsForTheRunningHandler();
  void goRunsToDoneOnTheSimulatedBench_data();
  void goRunsToDoneOnTheSimulatedBench();
  void goErrorIsShownAndTheWindowGoesOn();
  void aSimulationIsSaidFirstInEveryRunsLog();
  void closeDuringARunWaitsForItsEnd_data();
  void closeDuringARunWaitsForItsEnd();

 private:
  QTemporaryDir workDir_;  // the correction files of the runs
  // Holds the working directory from before the tests so that cleanupTestCase can restore it.
  QString savedDir_;

 private slots:
  // Runs write correction files into the current directory, so the whole case moves into the
  // temporary one. If that move fails, the case fails.
  void initTestCase() {
    savedDir_ = QDir::currentPath();
    QVERIFY(QDir::setCurrent(workDir_.path()));
  }
  void cleanupTestCase() { QDir::setCurrent(savedDir_); }
};

void MainFormTest::controlsAfterStartUp() {
  Fixture f;
  TMainForm& form = f.make();
  QCOMPARE(form.objectName(), QStringLiteral("MainForm"));
  QCOMPARE(form.windowTitle(), QStringLiteral("MainForm"));

  struct Expected {
    const char* name;
    const char* parent;
    QRect bounds;  // after start-up, both strips collapsed, window at design size
  };
  // The design's client area is 505 x 301; the window is 12 pixels taller so
  // that the channel column's 17 rows fit above the open bottom strip.
  const Expected controls[] = {
      {"MainPanel", "MainForm", {0, 0, 473, 313}},  {"Panel2", "MainPanel", {0, 0, 473, 65}},
      {"GoButton", "Panel2", {8, 8, 129, 49}},      {"Button1", "Panel2", {152, 8, 105, 25}},
      {"DelayPanel", "Panel2", {152, 40, 105, 17}}, {"RangeRadios", "Panel2", {272, 4, 201, 33}},
      {"Label1", "Panel2", {272, 40, 145, 21}},     {"OffsetEdit", "Panel2", {424, 40, 49, 21}},
      {"MainMemo", "MainPanel", {0, 65, 473, 248}}, {"ChannelPanel", "MainForm", {473, 0, 32, 313}},
  };
  // The numbers add up across the table. MainPanel's 473 plus ChannelPanel's 32 gives the 505
  // width, and Panel2's 65 plus MainMemo's 248 gives the 313 height.
  for (const Expected& expected : controls) {
    const QWidget* control = f.control(expected.name);
    QVERIFY2(control != nullptr, expected.name);
    QCOMPARE(control->parentWidget()->objectName(), QString::fromLatin1(expected.parent));
    QCOMPARE(control->geometry(), expected.bounds);
  }
  // Both lower strips are collapsed to nothing, and hidden with it: none of
  // their controls can take the focus or a key.
  const struct {
    const char* name;
    const char* parent;
  } collapsed[] = {{"ADPanel", "MainPanel"}, {"AOPanel", "MainForm"}};
  // A collapsed strip must have both zero height and the hidden flag. A zero-height strip that was
  // still shown could hold the focus.
  for (const auto& strip : collapsed) {
    const QWidget* control = f.control(strip.name);
    QVERIFY2(control != nullptr, strip.name);
    QCOMPARE(control->parentWidget()->objectName(), QString::fromLatin1(strip.parent));
    QCOMPARE(control->height(), 0);
    QVERIFY(control->isHidden());
  }
  const struct {
    const char* name;
    const char* parent;
  } inCollapsedStrips[] = {
      {"ADPaint", "ADPanel"},         {"ADCheck", "ADPanel"},        {"AODAPanel", "AOPanel"},
      {"Label2", "AODAPanel"},        {"DACLowButton", "AODAPanel"}, {"DACMidButton", "AODAPanel"},
      {"DACHighButton", "AODAPanel"}, {"AOADLabel", "AOPanel"},      {"AOADPanel", "AOPanel"},
      {"SmoothTrack", "AOADPanel"},   {"Label3", "AOADPanel"}};
  // isVisibleTo is false here because a hidden ancestor hides each of these controls, even though
  // none was hidden one by one.
  for (const auto& inside : inCollapsedStrips) {
    const QWidget* control = f.control(inside.name);
    QVERIFY2(control != nullptr, inside.name);
    QCOMPARE(control->parentWidget()->objectName(), QString::fromLatin1(inside.parent));
    QVERIFY2(!control->isVisibleTo(&form), inside.name);
  }

  QCOMPARE(f.control<QPushButton>("GoButton")->text(), QStringLiteral("Go"));
  QCOMPARE(f.control<QPushButton>("Button1")->text(), QStringLiteral("DIO Test"));
  QCOMPARE(f.control<QLabel>("Label1")->text(), QStringLiteral("Ground Offset(V):"));
  QCOMPARE(f.control<QLabel>("Label1")->alignment(), Qt::AlignRight | Qt::AlignVCenter);
  // The ground offset starts as the text ".000", which a run must accept as zero volts.
  QCOMPARE(f.control<QLineEdit>("OffsetEdit")->text(), QStringLiteral(".000"));
  QCOMPARE(f.control<QCheckBox>("ADCheck")->text(), QStringLiteral("Show A/D Readings"));
  QVERIFY(!f.control<QCheckBox>("ADCheck")->isChecked());
  QCOMPARE(f.control<QLabel>("Label2")->text(), QStringLiteral("DACs:"));
  QCOMPARE(f.control<QLabel>("Label3")->text(), QStringLiteral("Smoothing"));
  QCOMPARE(f.control<QLabel>("AOADLabel")->text(), QString());
  QCOMPARE(f.control<QPushButton>("DACLowButton")->text(), QStringLiteral("1/10"));
  QCOMPARE(f.control<QPushButton>("DACMidButton")->text(), QStringLiteral("Mid"));
  QCOMPARE(f.control<QPushButton>("DACHighButton")->text(), QStringLiteral("9/10"));
  // Only the input row is drawn as a raised panel, while the main panel has no frame.
  QCOMPARE(f.control<Panel>("Panel2")->frameStyle(), QFrame::Panel | QFrame::Raised);
  QCOMPARE(f.control<Panel>("MainPanel")->frameStyle(), int(QFrame::NoFrame));

  auto* range = f.control<quorin::RadioGroup>("RangeRadios");
  QCOMPARE(range->title(), QStringLiteral(" Range"));
  QCOMPARE(range->count(), 4);
  const QStringList ranges{"0-5V", QString::fromUtf8("±5V"), "0-10V", QString::fromUtf8("±10V")};
  for (int i = 0; i < 4; ++i) QCOMPARE(range->item(i)->text(), ranges[i]);
  // The second range, ±5V, is selected at start-up.
  QCOMPARE(range->itemIndex(), 1);

  auto* smooth = f.control<QSlider>("SmoothTrack");
  QCOMPARE(smooth->minimum(), 0);
  QCOMPARE(smooth->maximum(), 11);
  QCOMPARE(smooth->value(), 5);
  QCOMPARE(smooth->tickPosition(), QSlider::TicksBelow);

  // The A/D refresh timer exists from the start at 100 ms but runs only while the A/D display is
  // on.
  auto* timer = form.findChild<QTimer*>(QStringLiteral("ADTime"));
  QVERIFY(timer != nullptr);
  QCOMPARE(timer->interval(), 100);
  QVERIFY(!timer->isActive());

  // The channel column: the heading and the 16 ticked boxes, 16 pixels a row.
  QList<QWidget*> column;
  // Only widget children are kept, since children() can hold other objects too. Children keep
  // their creation order, so the heading comes first.
  for (QObject* child : f.control("ChannelPanel")->children()) {
    if (auto* widget = qobject_cast<QWidget*>(child)) column << widget;
  }
  QCOMPARE(column.size(), 17);
  auto* heading = qobject_cast<QLabel*>(column[0]);
  QVERIFY(heading != nullptr);
  QCOMPARE(heading->text(), QStringLiteral("Ch"));
  QCOMPARE(heading->geometry(), QRect(0, 0, 32, 16));
  for (int i = 0; i < 16; ++i) {
    auto* box = qobject_cast<QCheckBox*>(column[i + 1]);
    QVERIFY(box != nullptr);
    QCOMPARE(box->text(), QString::number(i));
    QVERIFY(box->isChecked());
    // Box i sits one row below the heading. Box 15 therefore starts at y 256 and ends at 272,
    // which is 17 rows of 16 pixels.
    QCOMPARE(box->geometry(), QRect(0, 16 + 16 * i, 32, 16));
    // The ticked boxes must also show up in the run inputs the form hands to the engine.
    QVERIFY(form.runInputs().channelChecked[static_cast<std::size_t>(i)]);
  }

  // Tab order within the input row.
  QCOMPARE(nextTabStop(f.control("MainMemo")), f.control("GoButton"));
  // The range group is one stop, its checked radio.
  QCOMPARE(nextTabStop(f.control("GoButton")), range->item(1));
  QCOMPARE(nextTabStop(range->item(1)), f.control("OffsetEdit"));
  QCOMPARE(nextTabStop(f.control("OffsetEdit")), f.control("Button1"));
  QCOMPARE(nextTabStop(f.control("Button1")), f.control("ADCheck"));
  // From the A/D check the focus goes into the channel column, at its first box.
  QCOMPARE(nextTabStop(f.control("ADCheck")), column[1]);
  QCOMPARE(nextTabStop(column[16]), f.control("SmoothTrack"));
  // The DAC buttons are visited high to low, the reverse of their order left to right.
  QCOMPARE(nextTabStop(f.control("SmoothTrack")), f.control("DACHighButton"));
  QCOMPARE(nextTabStop(f.control("DACHighButton")), f.control("DACMidButton"));
  QCOMPARE(nextTabStop(f.control("DACMidButton")), f.control("DACLowButton"));
  // The window opens with the focus on Go.
  QCOMPARE(form.focusWidget(), f.control("GoButton"));
}

void MainFormTest::startUpState() {
  Fixture f;
  // The tick rate per millisecond is the counter frequency divided by 1000 with the remainder
  // dropped: 3,579,545 gives 3579.
  f.clock.frequency = 3'579'545;
  TMainForm& form = f.make();
  // Before any run no device is chosen, so both indices are -1 and the output channel count is 0.
  QCOMPARE(form.state().boards.AIDevice, -1);
  QCOMPARE(form.state().boards.AODevice, -1);
  QCOMPARE(form.state().boards.AOChannels, 0);
  QCOMPARE(form.state().TicksPerMs, std::int64_t{3579});
  // The strips' open heights, 80 and 41, are known even while both strips are collapsed.
  QCOMPARE(form.adPanelHeight(), 80);
  QCOMPARE(form.aoPanelHeight(), 41);
  const QStringList help{
      "For a single-range board, enter the ground offset(AO ground minus AI ground), select the "
      "range, and click Go.",
      "",
      "For a board with range jumpers:",
      "* Enter the ground offset(AO ground minus AI ground).",
      "* Select the range the jumpers are configured for, and click Go.",
      "* Wait for it to finish.",
      "* Change the range jumpers and select the new range, and click Go."};
  // The help lines are joined with single newlines, and the blank entry gives the empty line
  // between the two parts.
  QCOMPARE(f.control<quorin::LogMemo>("MainMemo")->logText(), help.join('\n'));
  QCOMPARE(f.control<QPlainTextEdit>("MainMemo")->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  QVERIFY(f.settings.numbers.empty());  // nothing written at start-up
}

// Growing the window by 200 each way must give all the extra space to the log and keep the other
// controls' sizes.
void MainFormTest::logTakesTheSlackOnResize() {
  Fixture f;
  TMainForm& form = f.make();
  form.show();
  form.resize(705, 513);
  // The log gets the whole gain: it is 705 - 32 = 673 wide and 513 - 65 = 448 tall.
  QCOMPARE(f.control("MainMemo")->geometry(), QRect(0, 65, 673, 448));
  QCOMPARE(f.control("Panel2")->geometry(), QRect(0, 0, 673, 65));
  QCOMPARE(f.control("ChannelPanel")->geometry(), QRect(673, 0, 32, 513));
  // The controls at the right of the input row keep their distance from its edge.
  QCOMPARE(f.control("RangeRadios")->geometry(), QRect(472, 4, 201, 33));
  QCOMPARE(f.control("Label1")->geometry(), QRect(472, 40, 145, 21));
  QCOMPARE(f.control("OffsetEdit")->geometry(), QRect(624, 40, 49, 21));
  QCOMPARE(f.control("GoButton")->geometry(), QRect(8, 8, 129, 49));
  // Back at the design size, every control returns to its start-up place.
  form.resize(505, 313);
  QCOMPARE(f.control("OffsetEdit")->geometry(), QRect(424, 40, 49, 21));
  QCOMPARE(f.control("MainMemo")->geometry(), QRect(0, 65, 473, 248));
}

void MainFormTest::stripsOpenToTheirDesignHeights() {
  Fixture f;
  TMainForm& form = f.make();
  // Opens the bottom strip and then the A/D strip. The checks below give the design heights with
  // both strips open.
  form.restoreBottomStrip();
  form.setAdDisplayOn(true);
  // The bottom strip spans the full 505 width and takes the last 41 pixels, 313 - 41 = 272.
  QCOMPARE(f.control("AOPanel")->geometry(), QRect(0, 272, 505, 41));
  // All 17 rows of the channel column (272 pixels) above the bottom strip.
  QCOMPARE(f.control("ChannelPanel")->geometry(), QRect(473, 0, 32, 272));
  // The A/D strip sits right above the bottom strip. This leaves the log 313 - 65 - 80 - 41 = 127
  // pixels.
  QCOMPARE(f.control("ADPanel")->geometry(), QRect(0, 192, 473, 80));
  QCOMPARE(f.control("MainMemo")->geometry(), QRect(0, 65, 473, 127));
  // Inside the A/D strip, the check box's 16 pixels and the paint area's 64 fill the 80.
  QCOMPARE(f.control("ADCheck")->geometry(), QRect(0, 0, 473, 16));
  QCOMPARE(f.control("ADPaint")->geometry(), QRect(0, 16, 473, 64));
  QCOMPARE(f.control("AODAPanel")->geometry(), QRect(0, 0, 161, 41));
  QCOMPARE(f.control("Label2")->geometry(), QRect(0, 0, 41, 41));
  QCOMPARE(f.control("DACLowButton")->geometry(), QRect(48, 8, 33, 25));
  QCOMPARE(f.control("DACMidButton")->geometry(), QRect(88, 8, 33, 25));
  QCOMPARE(f.control("DACHighButton")->geometry(), QRect(128, 8, 33, 25));
  // The bottom row is laid out left to right: the DAC panel ends at 161, the label ends at 226,
  // and the last panel takes the remaining 279 pixels.
  QCOMPARE(f.control("AOADLabel")->geometry(), QRect(161, 0, 65, 41));
  QCOMPARE(f.control("AOADPanel")->geometry(), QRect(226, 0, 279, 41));
  QCOMPARE(f.control("SmoothTrack")->geometry(), QRect(0, 0, 279, 24));
  QCOMPARE(f.control("Label3")->geometry(), QRect(0, 24, 279, 17));
  form.show();
  // At 605 x 413 the log grows to 573 x 227, and only the last panel of the bottom row widens,
  // from 279 to 379.
  form.resize(605, 413);
  QCOMPARE(f.control("MainMemo")->geometry(), QRect(0, 65, 573, 227));
  QCOMPARE(f.control("AOADPanel")->geometry(), QRect(226, 0, 379, 41));

  form.setTargetAdPanelVisible(false);
  QVERIFY(f.control("AOADPanel")->isHidden());
  // When the strip collapses, the channel column takes back the whole height of 413.
  form.collapseBottomStrip();
  QCOMPARE(f.control("AOPanel")->height(), 0);
  QVERIFY(f.control("AOPanel")->isHidden());
  QCOMPARE(f.control("ChannelPanel")->geometry(), QRect(573, 0, 32, 413));
}

namespace {

// Every control in view lies inside its parent and clear of its siblings.
QStringList overlaps(const QWidget& parent) {
  // Hidden or empty widgets are skipped, and so are their descendants, because the search goes
  // down only through shown ones. Each widget is compared only with the siblings before it, so
  // each overlapping pair is reported once.
  QStringList found;
  QList<const QWidget*> shown;
  for (const QObject* child : parent.children()) {
    const auto* widget = qobject_cast<const QWidget*>(child);
    if (widget == nullptr || widget->isHidden() || widget->width() <= 0 || widget->height() <= 0) {
      continue;
    }
    // The name adds the class so that unnamed widgets can still be told apart in a failure
    // message.
    const QString name = parent.objectName() + "/" + widget->objectName() + "(" +
                         widget->metaObject()->className() + ")";
    if (!parent.rect().contains(widget->geometry())) found << name + " leaves its parent";
    for (const QWidget* other : shown) {
      if (widget->geometry().intersects(other->geometry())) {
        found << name + " overlaps " + other->objectName();
      }
    }
    shown << widget;
    found << overlaps(*widget);
  }
  return found;
}

}  // namespace

// The window cannot be made smaller than the size at which its controls
// start to overlap: the range group and the offset row, anchored to the
// right, then stand right beside "DIO Test" and the delay panel.
void MainFormTest::nothingOverlapsAtTheMinimumSize() {
  Fixture f;
  TMainForm& form = f.make();
  form.restoreBottomStrip();
  form.setAdDisplayOn(true);
  form.show();
  QCOMPARE(overlaps(form), QStringList());  // the design itself
  // A request below the minimum is clamped to 490 x 313, keeping the design height with both
  // strips open.
  form.resize(100, 100);
  QCOMPARE(form.size(), QSize(490, 313));
  QCOMPARE(overlaps(form), QStringList());
  // At 490 wide, the right-anchored group moves 505 - 490 = 15 to the left, from 272 to 257.
  // Button1 covers 152 to 256, so the group touches it with no gap.
  QCOMPARE(f.control("RangeRadios")->x(), f.control("Button1")->geometry().right() + 1);
  QCOMPARE(f.control("Label1")->x(), f.control("DelayPanel")->geometry().right() + 1);
  // Even at the minimum size, all 17 rows of 16 pixels stay above the bottom strip.
  QCOMPARE(f.control("ChannelPanel")->height(), 17 * 16);  // every channel row in view
}

void MainFormTest::messageFontSizesWindowAndDelayPanel_data() {
  QTest::addColumn<int>("lfHeight");  // 0: the platform gives no message font
  QTest::addColumn<QString>("face");
  QTest::addColumn<int>("windowPoints");
  QTest::addColumn<int>("delayPanelPoints");
  // In every row the delay panel's font is 2 points smaller than the window's.
  QTest::newRow("-12") << -12 << "Verdana" << 9 << 7;
  QTest::newRow("-14") << -14 << "Verdana" << 10 << 8;
  QTest::newRow("-13") << -13 << "Verdana" << 10 << 8;
  QTest::newRow("-11") << -11 << "Verdana" << 8 << 6;
  // With no message font the form falls back to Tahoma at 8 points.
  QTest::newRow("no message font") << 0 << "Tahoma" << 8 << 6;
}

void MainFormTest::messageFontSizesWindowAndDelayPanel() {
  QFETCH(int, lfHeight);
  QFETCH(QString, face);
  QFETCH(int, windowPoints);
  QFETCH(int, delayPanelPoints);
  Fixture f;
  // The optional is reset so that the provider reports no message font at all.
  if (lfHeight == 0) {
    f.messageFont.reset();
  } else {
    f.messageFont = quorin::MessageFontInfo{"Verdana", lfHeight};
  }
  TMainForm& form = f.make();
  QCOMPARE(form.font().family(), face);
  QCOMPARE(form.font().pointSize(), windowPoints);
  // Child controls take the window's font size.
  QCOMPARE(f.control("GoButton")->font().pointSize(), windowPoints);
  QCOMPARE(f.control("DelayPanel")->font().pointSize(), delayPanelPoints);
}

void MainFormTest::storedDelayAtStartUp_data() {
  QTest::addColumn<bool>("stored");
  QTest::addColumn<bool>("asText");
  QTest::addColumn<int>("value");
  QTest::addColumn<int>("expectedDelay");
  QTest::addColumn<int>("captionQuarters");
  // With no stored value the delay starts at 0 and no error is shown.
  QTest::newRow("missing") << false << false << 0 << 0 << 0;
  QTest::newRow("1250") << true << false << 1250 << 1250 << 5;
  // Within what the dialog can set, a value that is no multiple of 250 stays.
  QTest::newRow("300") << true << false << 300 << 300 << 1;
  QTest::newRow("16000") << true << false << 16000 << 16000 << 64;
  // Beyond it (edited by hand, or damaged), it is clamped into 0 to 16000.
  QTest::newRow("16001") << true << false << 16001 << 16000 << 64;
  QTest::newRow("above 16000") << true << false << 20000 << 16000 << 64;
  QTest::newRow("0x7FFFFFFF") << true << false << 0x7FFFFFFF << 16000 << 64;
  QTest::newRow("-1") << true << false << -1 << 0 << 0;
  QTest::newRow("-250") << true << false << -250 << 0 << 0;
  QTest::newRow("-300") << true << false << -300 << 0 << 0;
  // Even the smallest int clamps to 0 like any other negative value.
  QTest::newRow("most negative") << true << false << std::numeric_limits<int>::min() << 0 << 0;
  // A value stored as text under the same key is not read as a number, so the delay starts at 0
  // with no error.
  QTest::newRow("of another type") << true << true << 1250 << 0 << 0;
}

void MainFormTest::storedDelayAtStartUp() {
  QFETCH(bool, stored);
  QFETCH(bool, asText);
  QFETCH(int, value);
  QFETCH(int, expectedDelay);
  QFETCH(int, captionQuarters);
  Fixture f;
  // The two maps stand for the two kinds of stored value, and both use the key the form reads.
  if (stored && asText) f.settings.texts["InterChannelDelay"] = std::to_string(value);
  if (stored && !asText) f.settings.numbers["InterChannelDelay"] = value;
  TMainForm& form = f.make();
  QCOMPARE(form.state().InterChannelDelay, expectedDelay);
  QCOMPARE(f.control<Panel>("DelayPanel")->caption(),
           QStringLiteral(":1TO1: Delay: ") + delayText(captionQuarters));
  // Clamping or ignoring a stored value is silent, with nothing sent to the error display.
  QVERIFY(f.errors.isEmpty());
}

void MainFormTest::logResultLines() {
  Fixture f;
  TMainForm& form = f.make();
  // The help text is cleared first, so the log holds only the lines added below.
  form.clearLog();
  quorin::LogResult(form, "ADC_SetConfig", 0);
  quorin::LogResult(form, "DACSetChannelCal(3)", 5);
  // A status of 0 gives "OK", and any other status is written as an unsigned decimal. The all-ones
  // status is shown as 4294967295.
  quorin::LogResult(form, "KORVAX_FlashRead", 0xFFFFFFFFu);
  // A log line given as a single engine byte is shown after conversion from the engine's code
  // page.
  form.appendLog("Mismatch \xB1");
  QCOMPARE(f.control<quorin::LogMemo>("MainMemo")->logText(),
           QString::fromUtf8("ADC_SetConfig: OK\nDACSetChannelCal(3): Error 5\n"
                             "KORVAX_FlashRead: Error 4294967295\nMismatch ±"));
}

// Bytes 0x80-0x9F are the euro sign, quotes and dashes in the engine's
// Windows-1252, not Latin-1's control codes; the five the code page leaves
// unassigned keep their C1 code points, as quorin-cal prints them too.
void MainFormTest::highBytesShowAsQuorinCalPrintsThem() {
  Fixture f;
  TMainForm& form = f.make();
  form.clearLog();
  std::string high;
  // Builds the 32 bytes from 0x80 through 0x9F as one log line.
  for (int byte = 0x80; byte < 0xA0; ++byte) high += static_cast<char>(byte);
  form.appendLog(high);
  const char16_t expected[] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                               0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                               0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                               0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  const QString shown = f.control<quorin::LogMemo>("MainMemo")->logText();
  // Each byte must become exactly one UTF-16 unit, 32 in all.
  QCOMPARE(shown, QString(reinterpret_cast<const QChar*>(expected), 32));
  // The window's text must agree with the engine's own conversion to UTF-8.
  QCOMPARE(shown.toStdString(), quorin::Windows1252ToUtf8(high));
  // What the window hands back to the engine (the ground offset typed) is
  // the same bytes again.
  QCOMPARE(quorin::toEngineText(shown), high);
}

void MainFormTest::adCheckRunsItsHandlerOnEveryChangeOnly() {
  Fixture f;
  TMainForm& form = f.make();
  auto* timer = form.findChild<QTimer*>(QStringLiteral("ADTime"));
  QWidget* adPanel = f.control("ADPanel");

  // Turning the display on starts the timer and opens the strip. This leaves the log 313 - 65 - 80
  // = 168 pixels.
  form.setAdDisplayOn(true);
  QVERIFY(form.adDisplayOn());
  QVERIFY(timer->isActive());
  QCOMPARE(adPanel->height(), 80);
  QCOMPARE(f.control("MainMemo")->height(), 313 - 65 - 80);

  // Setting the state it already has runs nothing: the timer stopped behind
  // the handler's back stays stopped.
  timer->stop();
  form.setAdDisplayOn(true);
  QVERIFY(!timer->isActive());

  // The operator's click.
  QTest::mouseClick(f.control("ADCheck"), Qt::LeftButton, {}, QPoint(6, 8));
  QVERIFY(!form.adDisplayOn());
  QVERIFY(!timer->isActive());
  // Turned off, the A/D strip shrinks to the 16-pixel check box row rather than collapsing to
  // nothing.
  QCOMPARE(adPanel->height(), 16);
  QCOMPARE(f.control("ADCheck")->geometry(), QRect(0, 0, 473, 16));
}

// The dialog's position is the stored delay in quarters, that is the delay divided by 250 with the
// remainder dropped, clamped into 0 to 64.
void MainFormTest::dialogOpensAtTheStoredPosition_data() {
  QTest::addColumn<int>("stored");
  QTest::addColumn<int>("position");
  QTest::newRow("0") << 0 << 0;
  QTest::newRow("1250") << 1250 << 5;
  QTest::newRow("300") << 300 << 1;
  QTest::newRow("16000") << 16000 << 64;
  QTest::newRow("above 16000") << 20000 << 64;
  QTest::newRow("negative") << -1000 << 0;
}

void MainFormTest::dialogOpensAtTheStoredPosition() {
  QFETCH(int, stored);
  QFETCH(int, position);
  Fixture f;
  f.settings.numbers["InterChannelDelay"] = stored;
  TMainForm& form = f.make();
  // The given function runs on the dialog that DelayPanelClick opens. The checks after the click
  // run once that call returns.
  whenDialogOpens([&](QDialog& dialog) {
    QCOMPARE(trackOf(dialog)->value(), position);
    QCOMPARE(delayLabelOf(dialog)->text(), delayText(position));
    dialog.accept();
  });
  form.DelayPanelClick();
  // OK without a move stores the clamped quarter count.
  QCOMPARE(form.state().InterChannelDelay, position * 250);
  // An OK without a move rounds an odd stored value down: 300 opens at 1 and is stored back as
  // 250.
  QCOMPARE(f.settings.numbers["InterChannelDelay"], position * 250);
}

void MainFormTest::dialogOkAppliesShowsAndStores() {
  Fixture f;
  TMainForm& form = f.make();
  form.show();
  whenDialogOpens([&](QDialog& dialog) {
    QSlider* track = trackOf(dialog);
    // Position 5 stands for 5 x 250 = 1250.
    track->setValue(5);  // as a drag of the thumb does
    QCOMPARE(delayLabelOf(dialog)->text(), delayText(5));
    // The window changes only on OK.
    QCOMPARE(form.state().InterChannelDelay, 0);
    QVERIFY(f.settings.numbers.empty());
    // Enter is sent to the slider, and the dialog's default button handles it.
    QTest::keyClick(track, Qt::Key_Return);  // Enter: the default button
  });
  form.DelayPanelClick();
  QCOMPARE(form.state().InterChannelDelay, 1250);
  QCOMPARE(f.control<Panel>("DelayPanel")->caption(),
           QStringLiteral(":1TO1: Delay: ") + delayText(5));
  QCOMPARE(f.settings.numbers["InterChannelDelay"], 1250);

  whenDialogOpens([&](QDialog& dialog) {
    // End moves the slider to its last position, 64, which stands for 16000.
    QTest::keyClick(trackOf(dialog), Qt::Key_End);
    // The OK button is found by its text.
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
      if (button->text() == "OK") QTest::mouseClick(button, Qt::LeftButton);
    }
  });
  form.DelayPanelClick();
  QCOMPARE(form.state().InterChannelDelay, 16000);
  QCOMPARE(f.settings.numbers["InterChannelDelay"], 16000);
  QVERIFY(f.errors.isEmpty());
}

void MainFormTest::dialogWithoutOkChangesNothing_data() {
  QTest::addColumn<QString>("how");
  QTest::newRow("Cancel button") << "cancel";
  QTest::newRow("Escape") << "escape";
  QTest::newRow("frame close") << "close";
}

void MainFormTest::dialogWithoutOkChangesNothing() {
  QFETCH(QString, how);
  Fixture f;
  // Stored 300 opens the dialog at position 1. Without OK it must stay 300, not be rounded down to
  // 250.
  f.settings.numbers["InterChannelDelay"] = 300;
  TMainForm& form = f.make();
  form.show();
  const QString caption = f.control<Panel>("DelayPanel")->caption();
  whenDialogOpens([&](QDialog& dialog) {
    QSlider* track = trackOf(dialog);
    // One page key moves the slider from 1 to 5, so a missed discard would show up below as a
    // change.
    QTest::keyClick(track, Qt::Key_PageDown);
    QCOMPARE(track->value(), 5);
    if (how == "cancel") {
      for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        if (button->text() == "Cancel") QTest::mouseClick(button, Qt::LeftButton);
      }
    } else if (how == "escape") {
      QTest::keyClick(track, Qt::Key_Escape);
    } else {
      dialog.close();
    }
  });
  form.DelayPanelClick();
  // Leaving without OK must still close and release the dialog.
  QVERIFY(form.findChildren<QDialog*>().isEmpty());
  QCOMPARE(form.state().InterChannelDelay, 300);
  QCOMPARE(f.control<Panel>("DelayPanel")->caption(), caption);
  QCOMPARE(f.settings.numbers["InterChannelDelay"], 300);
}

void MainFormTest::failedStoreIsShownAndTheValueStillApplies() {
  Fixture f;
  // Every settings write now fails, so storing the new delay reports an error.
  f.settings.failWrites = true;
  TMainForm& form = f.make();
  whenDialogOpens([&](QDialog& dialog) {
    trackOf(dialog)->setValue(8);
    dialog.accept();
  });
  form.DelayPanelClick();
  QCOMPARE(f.errors, QStringList{"Failed to set data for 'InterChannelDelay'"});
  // The value applies despite the failed write: 8 x 250 = 2000, and the caption follows.
  QCOMPARE(form.state().InterChannelDelay, 2000);
  QCOMPARE(f.control<Panel>("DelayPanel")->caption(),
           QStringLiteral(":1TO1: Delay: ") + delayText(8));
  QVERIFY(form.findChildren<QDialog*>().isEmpty());
  // The failed store must not leave the handler marked as running or the dialog behind.
  QVERIFY(!form.handlerRunning());
}

void MainFormTest::clickOnDelayPanelOpensTheDialog() {
  Fixture f;
  f.settings.numbers["InterChannelDelay"] = 1250;
  TMainForm& form = f.make();
  form.show();
  bool opened = false;
  whenDialogOpens([&](QDialog& dialog) {
    opened = true;
    // Over the window, in the window's message font, at the window's delay.
    QCOMPARE(dialog.parentWidget(), &form);
    // Nine points matches the window's size under the fixture's default message font, as in the
    // font rows above.
    QCOMPARE(dialog.font().pointSize(), 9);
    QCOMPARE(trackOf(dialog)->value(), 5);
    dialog.reject();
  });
  // A real mouse click sends the opening through the event queue, so the QTRY checks wait for it.
  QTest::mouseClick(f.control("DelayPanel"), Qt::LeftButton);
  QTRY_VERIFY(opened);
  QTRY_VERIFY(form.findChildren<QDialog*>().isEmpty());  // released after the click
}

// Closing the window while a handler sits in a nested loop (here the delay
// dialog) waits until the handler is done, and then closes.
void MainFormTest::closeWaitsForTheRunningHandler() {
  Fixture f;
  TMainForm& form = f.make();
  form.show();
  bool stillOpen = false;
  whenDialogOpens([&](QDialog& dialog) {
    form.close();
    // Taken inside the handler, after close(), this records that the window has not closed yet.
    stillOpen = form.isVisible();
    trackOf(dialog)->setValue(3);
    dialog.accept();
  });
  form.DelayPanelClick();
  QVERIFY(stillOpen);
  // The handler still stores its value after the close request, 3 x 250 = 750.
  QCOMPARE(f.settings.numbers["InterChannelDelay"], 750);  // the handler finished its work
  QVERIFY(!form.isVisible());
  // No run was going: nothing to say in the log.
  QVERIFY(!f.control<quorin::LogMemo>("MainMemo")->logText().contains("will close"));
}

// The log split on newlines, so tests can check its first, last or counted lines.
QStringList logOf(const Fixture& f) {
  return f.control<quorin::LogMemo>("MainMemo")->logText().split('\n');
}

void MainFormTest::goRunsToDoneOnTheSimulatedBench_data() {
  QTest::addColumn<int>("range");
  QTest::addColumn<QStringList>("captions");
  // The three captions are 1/10, 1/2 and 9/10 of the chosen range. For ±5V, which spans 10 V from
  // -5, they are -4, 0 and 4.
  QTest::newRow("0-5V") << 0 << QStringList{"0.5V", "2.5V", "4.5V"};
  QTest::newRow("+-5V") << 1 << QStringList{"-4V", "0V", "4V"};
  QTest::newRow("0-10V") << 2 << QStringList{"1V", "5V", "9V"};
  QTest::newRow("+-10V") << 3 << QStringList{"-8V", "0V", "8V"};
}

void MainFormTest::goRunsToDoneOnTheSimulatedBench() {
  QFETCH(int, range);
  QFETCH(QStringList, captions);
  Fixture f;
  TMainForm& form = f.make();
  form.show();
  // The range is set before the real click on Go, so the run reads it from the control.
  f.control<quorin::RadioGroup>("RangeRadios")->setItemIndex(range);
  QTest::mouseClick(f.control("GoButton"), Qt::LeftButton);

  QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.join('\n')));
  const QStringList log = logOf(f);
  // The first line gives the target's 16 channels.
  QCOMPARE(log.first(), QStringLiteral("Configuring, 16ch..."));
  QCOMPARE(log.last(), QStringLiteral("Done."));
  // Channel 15 is the last of the 16 calibrated.
  QVERIFY(log.contains("DACSetChannelCal(15): OK"));
  // The log shows its end: the caret on the last line, in view.
  auto* memo = f.control<QPlainTextEdit>("MainMemo");
  QVERIFY(memo->textCursor().atEnd());
  QVERIFY(memo->viewport()->rect().contains(memo->cursorRect()));
  // Go is usable again once the run ends.
  QVERIFY(f.control("GoButton")->isEnabled());
  // Both strips back in view, the A/D display on, the DAC buttons captioned.
  QCOMPARE(f.control("AOPanel")->geometry(), QRect(0, 272, 505, 41));
  QCOMPARE(f.control("ADPanel")->geometry(), QRect(0, 192, 473, 80));
  QCOMPARE(f.control("ChannelPanel")->geometry(), QRect(473, 0, 32, 272));
  QVERIFY(form.adDisplayOn());
  QVERIFY(form.findChild<QTimer*>("ADTime")->isActive());
  QVERIFY(!f.control("AOADPanel")->isHidden());  // the default target has A/D inputs
  QCOMPARE(f.control<QPushButton>("DACLowButton")->text(), captions[0]);
  QCOMPARE(f.control<QPushButton>("DACMidButton")->text(), captions[1]);
  QCOMPARE(f.control<QPushButton>("DACHighButton")->text(), captions[2]);
  // After the run the window keeps the devices it found: input from device 0, and output from
  // device 1 with 16 channels.
  QCOMPARE(form.state().boards.AIDevice, 0);
  QCOMPARE(form.state().boards.AODevice, 1);
  QCOMPARE(form.state().boards.AOChannels, 16);
  // The run's own result (files, tables) is checked in engine/tests/fault_injection_test.cpp.
}

// Go clears the log; on a simulated bench the line that says so comes back
// first, so the window never looks like one on real boards.
void MainFormTest::aSimulationIsSaidFirstInEveryRunsLog() {
  const QString notice = QStringLiteral("Simulated bench in use: no real boards are connected.");
  Fixture f;
  TMainForm& form = f.make();
  // The notice appears at once, as the last line under the help text.
  form.setSimulationNotice(notice.toStdString());
  QCOMPARE(logOf(f).last(), notice);  // under the help text at start-up
  // Two runs in a row check that the notice is written again after each clear and not piled up.
  for (int run = 0; run < 2; ++run) {
    form.GoButtonClick();
    QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.join('\n')));
    const QStringList log = logOf(f);
    QCOMPARE(log.first(), notice);
    QCOMPARE(log.at(1), QStringLiteral("Configuring, 16ch..."));
    QCOMPARE(log.count(notice), 1);
    QCOMPARE(log.last(), QStringLiteral("Done."));
  }
}

void MainFormTest::goErrorIsShownAndTheWindowGoesOn() {
  Fixture f;
  TMainForm& form = f.make();
  // The offset text cannot be parsed, so Go stops with an error before any run.
  f.control<QLineEdit>("OffsetEdit")->setText("abc");
  form.GoButtonClick();
  QCOMPARE(f.errors, QStringList{"'abc' is not a valid floating point value"});
  QVERIFY(f.control("GoButton")->isEnabled());
  QVERIFY(!form.handlerRunning());
  // The run never started, so the bottom strip stays collapsed.
  QCOMPARE(f.control("AOPanel")->height(), 0);

  // The window goes on: the next run completes.
  f.control<QLineEdit>("OffsetEdit")->setText(".000");
  form.GoButtonClick();
  QCOMPARE(logOf(f).last(), QStringLiteral("Done."));
  // The second run adds no error, so only the first one is in the list.
  QCOMPARE(f.errors.size(), 1);
}

void MainFormTest::closeDuringARunWaitsForItsEnd_data() {
  QTest::addColumn<bool>("insideDialog");
  QTest::newRow("in a paced wait") << false;
  QTest::newRow("in the delay dialog opened during a paced wait") << true;
}

// The operator closes the window while the run pumps messages in a paced
// wait: the log says that the window will close when the run has finished,
// the run goes on to its end, writes whole files, and only then does the
// window close. A second close adds nothing.
void MainFormTest::closeDuringARunWaitsForItsEnd() {
  QFETCH(bool, insideDialog);
  Fixture f;
  // A nonzero delay makes the run wait paced between channels, and those waits pump messages.
  f.settings.numbers["InterChannelDelay"] = 250;
  TMainForm& form = f.make();
  form.show();
  bool closedInWait = false;
  bool openAfterClose = false;
  QTimer watcher;
  // The timer's slot can run only while GoButtonClick pumps messages inside the run. It acts once,
  // the first time the log shows the loading line.
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    if (closedInWait || !logOf(f).contains("Loading 1-to-1...")) return;
    closedInWait = true;
    if (insideDialog) {
      whenDialogOpens([&](QDialog& dialog) {
        // Two close requests in a row check that the second adds no second notice and does not
        // close the window either.
        form.close();
        form.close();
        openAfterClose = form.isVisible();
        trackOf(dialog)->setValue(2);
        dialog.accept();
      });
      // The dialog opens inside the run's own message loop, so the close requests arrive two loops
      // deep.
      form.DelayPanelClick();
    } else {
      form.close();
      form.close();
      openAfterClose = form.isVisible();
    }
  });
  // An interval of 0 fires on each pass of the event loop, so the close arrives during the first
  // wait after the loading line.
  watcher.start(0);
  form.GoButtonClick();
  watcher.stop();

  QVERIFY(closedInWait);
  QVERIFY(openAfterClose);
  const QStringList log = logOf(f);
  QCOMPARE(log.last(), QStringLiteral("Done."));
  const QString notice = QStringLiteral("The window will close when the run has finished.");
  // There is one notice for the two close requests, and it comes after the line at which the close
  // was made.
  QCOMPARE(log.count(notice), 1);
  QVERIFY(log.indexOf(notice) > log.indexOf("Loading 1-to-1..."));
  QVERIFY(!form.isVisible());
  for (int channel = 0; channel < 16; ++channel) {
    // The files are named Cal0 to CalF, with the channel number in upper-case hex.
    const QString file = QStringLiteral("Cal%1.txt").arg(QString::number(channel, 16).toUpper());
    // Each file has its full 65536 x 7 bytes, so the close did not cut a write short.
    QCOMPARE(QFileInfo(file).size(), qint64{65536 * 7});
  }
  // The delay chosen in the dialog during the run is still stored: 2 x 250 = 500.
  if (insideDialog) QCOMPARE(f.settings.numbers["InterChannelDelay"], 500);
}

QTEST_MAIN(MainFormTest)
#include "main_form_test.moc"
