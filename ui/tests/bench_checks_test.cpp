// The bench checks in the window: the A/D grid and the target's readout drawn
// by the timer, the DAC buttons, "DIO Test", and both of them running inside a
// calibration run's paced waits.
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

#include "bench/ad_monitor.h"
#include "bench/tests/benches.h"
#include "engine/number_formats.h"
#include "engine/settings_store.h"
#include "engine/testing/manual_clock.h"
#include "sim/simulated_bench.h"
#include "ui/main_form.h"
#include "ui/paint_box.h"

using quorin::TMainForm;
using quorin::sim::Operation;

namespace {

constexpr std::uint32_t kReference = 0;
constexpr std::uint32_t kTarget = 1;
constexpr std::uint64_t kReferenceScansPerEvent = 7;

// A window on a simulated bench, as the program builds it.
struct Bench {
  quorin::sim::SimulatedBench bus;
  quorin::MemorySettingsStore settings;
  quorin::testing::ManualClock manualClock;
  quorin::SystemClock systemClock;
  QStringList errors;
  std::unique_ptr<TMainForm> form;

  explicit Bench(
      const quorin::sim::BenchDescription& description = quorin::sim::defaultBenchDescription(),
      bool realTime = false)
      : bus(description) {
    manualClock.stepPerCounterRead = 1000;  // paced waits make progress
    quorin::Clock& clock = realTime ? static_cast<quorin::Clock&>(systemClock) : manualClock;
    form = std::make_unique<TMainForm>(bus, settings, clock, [] {
      return std::optional<quorin::MessageFontInfo>(quorin::MessageFontInfo{"Verdana", -12});
    });
    form->setErrorDisplay([this](const QString& text) { errors << text; });
    form->show();
  }

  template <class T = QWidget>
  T* control(const char* name) const {
    T* found = form->findChild<T*>(QString::fromLatin1(name));
    if (found == nullptr) qWarning("no control %s", name);
    return found;
  }

  QStringList log() const { return control<quorin::LogMemo>("MainMemo")->logText().split('\n'); }
  QString targetReadout() const { return control<QLabel>("AOADLabel")->text(); }
  std::uint64_t scans() const { return bus.callCount(Operation::ADC_GetScanV); }
  QTimer* adTime() const { return form->findChild<QTimer*>(QStringLiteral("ADTime")); }

  // The channel column holds the heading, then the boxes of channels 0 to 15
  // (among its children, after its layout).
  QCheckBox* channelBox(int channel) const {
    const QList<QCheckBox*> boxes = control("ChannelPanel")->findChildren<QCheckBox*>();
    return boxes.at(channel);
  }

  void click(const char* name) { QTest::mouseClick(control(name), Qt::LeftButton); }

  // Go, on the range the window shows; the run must end with "Done.".
  bool completedRun() {
    click("GoButton");
    return errors.isEmpty() && log().last() == QStringLiteral("Done.");
  }
};

// `text` as the grid writes it into a cell of `size`: on the button face, in
// the button text colour, its top left corner at the cell's.
QImage expectedCell(const QWidget& paintBox, QSize size, const QString& text) {
  QImage cell(size, QImage::Format_ARGB32_Premultiplied);
  cell.fill(paintBox.palette().color(QPalette::Button));
  QPainter painter(&cell);
  QFont font = paintBox.font();
  font.setFamily(QStringLiteral("Tahoma"));
  painter.setFont(font);
  painter.setPen(paintBox.palette().color(QPalette::ButtonText));
  painter.drawText(QRect(QPoint(0, 0), size), Qt::AlignLeft | Qt::AlignTop, text);
  painter.end();
  return cell.convertToFormat(QImage::Format_RGB32);
}

int darkPixelsIn(const QImage& image, const QRect& area) {
  int dark = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (qAlpha(image.pixel(x, y)) == 255 && qGray(image.pixel(x, y)) < 128) ++dark;
    }
  }
  return dark;
}

}  // namespace

class BenchChecksTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    savedDir_ = QDir::currentPath();
    QVERIFY(QDir::setCurrent(workDir_.path()));
  }
  void cleanupTestCase() { QDir::setCurrent(savedDir_); }

  void textRectFillsThenClipsTheText();
  void timerDrawsTheGridAfterARun();
  void targetReadoutTakesTwoToTheSmoothingScans_data();
  void targetReadoutTakesTwoToTheSmoothingScans();
  void targetWithoutAdInputsKeepsTheReadoutEmpty();
  void noReferenceBoardCollapsesTheMonitor();
  void unpluggedReferenceShowsNoValuesAndIsLoggedOnce();
  void dacButtonsSetEveryOutput_data();
  void dacButtonsSetEveryOutput();
  void dacHandlersRefuseDuringARun();
  void dioTest_data();
  void dioTest();
  void dioTestCannotStartDuringARun();
  void timerEventsInsidePacedWaits();

 private:
  QTemporaryDir workDir_;  // the correction files of the runs
  QString savedDir_;
};

// The canvas writes with the text's top left corner at the given point, fills
// the whole rectangle first and leaves everything outside it alone.
void BenchChecksTest::textRectFillsThenClipsTheText() {
  quorin::PaintBox box;
  QPalette colours = box.palette();
  colours.setColor(QPalette::Button, QColor(240, 240, 240));
  colours.setColor(QPalette::ButtonText, Qt::black);
  box.setPalette(colours);
  box.resize(80, 24);
  {
    quorin::PaintBoxCanvas canvas(box);
    canvas.TextRect({10, 4, 40, 20}, 20, 4, "WWWWWWWWWWWW");
  }
  const QImage picture = box.surface().toImage();
  const QRect cell(QPoint(10, 4), QPoint(39, 19));
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) {
      const QRgb pixel = picture.pixel(x, y);
      if (!cell.contains(x, y)) {
        QVERIFY2(qAlpha(pixel) == 0, qPrintable(QStringLiteral("drawn at %1,%2").arg(x).arg(y)));
      } else if (x < 20) {
        QCOMPARE(QColor(pixel), QColor(240, 240, 240));  // filled, left of the text
      }
    }
  }
  QVERIFY(darkPixelsIn(picture, QRect(QPoint(20, 4), QPoint(39, 19))) > 0);
}

// After a completed run the timer keeps the grid live: every cell holds
// "n: volts" of its input, in the grid's font and colours.
void BenchChecksTest::timerDrawsTheGridAfterARun() {
  // Eight outputs wired to inputs 0 to 7; inputs 8 to 15 see nothing.
  Bench bench(quorin::testing::IdealBench(0x8064));
  QVERIFY(bench.completedRun());
  QWidget* paintBox = bench.control("ADPaint");
  QCOMPARE(paintBox->size(), QSize(473, 64));

  const std::uint64_t scansAfterRun = bench.scans();
  QTRY_VERIFY(bench.scans() > scansAfterRun);  // the timer fired

  std::array<double, quorin::kScanInputs> volts{};
  QCOMPARE(bench.bus.ADC_GetScanV(kReference, volts), quorin::Status{0});
  QCOMPARE(quorin::FloatToStr3(volts[3]), std::string("4.375"));  // the run's last code, 61440
  QCOMPARE(quorin::FloatToStr3(volts[12]), std::string(".000"));
  const QImage shown = paintBox->grab().toImage().convertToFormat(QImage::Format_RGB32);
  for (int input = 0; input < 16; ++input) {
    const quorin::CanvasRect cell = quorin::AdCellRect(input, paintBox->width());
    const QRect area(QPoint(cell.left, cell.top), QPoint(cell.right - 1, cell.bottom - 1));
    const QString text = QString::number(input) + QStringLiteral(": ") +
                         QString::fromStdString(quorin::FloatToStr3(volts[std::size_t(input)]));
    QVERIFY2(shown.copy(area) == expectedCell(*paintBox, area.size(), text), qPrintable(text));
  }
}

// The reference unplugged after a run: the grid shows no values where it
// showed ".000" for every input, and the log says so once, not at every event.
void BenchChecksTest::unpluggedReferenceShowsNoValuesAndIsLoggedOnce() {
  Bench bench;
  QVERIFY(bench.completedRun());
  bench.adTime()->stop();  // the events come from the test alone
  const QStringList log = bench.log();
  bench.bus.injectFault(quorin::sim::UnplugFault{kReference, 0});
  for (int event = 0; event < 5; ++event) bench.form->ADTimeTimer();

  QCOMPARE(bench.log(), log + QStringList{"ADC_GetScanV: Error 1"});
  QWidget* paintBox = bench.control("ADPaint");
  const QImage shown = paintBox->grab().toImage().convertToFormat(QImage::Format_RGB32);
  for (int input = 0; input < 16; ++input) {
    const quorin::CanvasRect cell = quorin::AdCellRect(input, paintBox->width());
    const QRect area(QPoint(cell.left, cell.top), QPoint(cell.right - 1, cell.bottom - 1));
    const QString text = QString::number(input) + QStringLiteral(": ----");
    QVERIFY2(shown.copy(area) == expectedCell(*paintBox, area.size(), text), qPrintable(text));
  }
  // The target's own inputs still read.
  QCOMPARE(bench.targetReadout(), QStringLiteral("0: 2.500\n1: -1.250"));
  QVERIFY(bench.errors.isEmpty());
}

void BenchChecksTest::targetReadoutTakesTwoToTheSmoothingScans_data() {
  QTest::addColumn<int>("position");
  QTest::newRow("0: one scan") << 0;
  QTest::newRow("5: as designed") << 5;
  QTest::newRow("11: 2048 scans") << 11;
}

void BenchChecksTest::targetReadoutTakesTwoToTheSmoothingScans() {
  QFETCH(int, position);
  Bench bench;  // the default target reads 2.5 V and -1.25 V on its A/D inputs
  QVERIFY(bench.completedRun());
  QCOMPARE(bench.targetReadout(), QString());  // cleared by the run
  bench.control<QSlider>("SmoothTrack")->setValue(position);

  const std::uint64_t before = bench.scans();
  bench.form->ADTimeTimer();
  QCOMPARE(bench.scans() - before, kReferenceScansPerEvent + (std::uint64_t{1} << position));
  // Two centred lines, input 0 above input 1.
  QCOMPARE(bench.targetReadout(), QStringLiteral("0: 2.500\n1: -1.250"));
  QCOMPARE(bench.control<QLabel>("AOADLabel")->alignment(), Qt::AlignCenter);
  QVERIFY(bench.errors.isEmpty());
}

void BenchChecksTest::targetWithoutAdInputsKeepsTheReadoutEmpty() {
  quorin::sim::BenchDescription description = quorin::sim::defaultBenchDescription();
  description.boards[1].productId = 0x8061;  // 16 channels, no A/D inputs
  Bench bench(description);
  QVERIFY(bench.completedRun());
  QVERIFY(bench.control("AOADPanel")->isHidden());

  const std::uint64_t before = bench.scans();
  bench.form->ADTimeTimer();
  QCOMPARE(bench.scans() - before, kReferenceScansPerEvent);  // the grid only
  QCOMPARE(bench.targetReadout(), QString());
}

// Ticked before any run: the panel opens, and the first timer event finds no
// reference board, unticks the box and leaves only the box in view.
void BenchChecksTest::noReferenceBoardCollapsesTheMonitor() {
  Bench bench;
  const QStringList log = bench.log();
  bench.form->setAdDisplayOn(true);
  QCOMPARE(bench.control("ADPanel")->height(), 80);
  QVERIFY(bench.adTime()->isActive());

  bench.form->ADTimeTimer();
  QVERIFY(!bench.form->adDisplayOn());
  QVERIFY(!bench.adTime()->isActive());
  QCOMPARE(bench.control("ADPanel")->height(), 16);
  QCOMPARE(bench.scans(), std::uint64_t{0});
  QCOMPARE(bench.log(), log);
  QVERIFY(bench.errors.isEmpty());
}

void BenchChecksTest::dacButtonsSetEveryOutput_data() {
  QTest::addColumn<QString>("button");
  QTest::addColumn<int>("code");
  QTest::newRow("low") << "DACLowButton" << 6554;
  QTest::newRow("mid") << "DACMidButton" << 32768;
  QTest::newRow("high") << "DACHighButton" << 58982;
}

void BenchChecksTest::dacButtonsSetEveryOutput() {
  QFETCH(QString, button);
  QFETCH(int, code);
  Bench bench;
  bench.channelBox(5)->setChecked(false);  // left out of the run, set all the same
  QVERIFY(bench.completedRun());
  const QStringList log = bench.log();

  bench.click(button.toLatin1().constData());
  QCOMPARE(bench.log(), log + QStringList{"DACMultiDirect: OK"});
  for (std::uint32_t channel = 0; channel < 16; ++channel) {
    QCOMPARE(bench.bus.lastOutputCode(kTarget, channel), std::optional<std::uint16_t>(code));
  }
}

// The DAC buttons are out of view during a run; their handlers refuse all the
// same, so that nothing drives the outputs between two identity loads.
void BenchChecksTest::dacHandlersRefuseDuringARun() {
  Bench bench;
  QVERIFY(bench.completedRun());  // a target found, the buttons captioned
  const std::uint64_t driven = bench.bus.callCount(Operation::DACMultiDirect);
  bench.form->state().InterChannelDelay = 250;
  bool inWait = false;
  QTimer watcher;
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    if (inWait || !bench.log().contains("Loading 1-to-1...")) return;
    inWait = true;
    QVERIFY(bench.control("DACHighButton")->isHidden() ||
            !bench.control("DACHighButton")->isVisibleTo(bench.form.get()));
    bench.form->DACLowButtonClick();
    bench.form->DACMidButtonClick();
    bench.form->DACHighButtonClick();
  });
  watcher.start(0);
  bench.click("GoButton");
  watcher.stop();

  QVERIFY(inWait);
  QCOMPARE(bench.log().last(), QStringLiteral("Done."));
  QCOMPARE(bench.log().count(QStringLiteral("DACMultiDirect: OK")), 2);  // the run's own two
  QCOMPARE(bench.bus.callCount(Operation::DACMultiDirect) - driven, std::uint64_t{2});
}

void BenchChecksTest::dioTest_data() {
  QTest::addColumn<bool>("afterRun");
  QTest::addColumn<QStringList>("log");
  QTest::newRow("before any run") << false << QStringList{"Need to use Go first."};
  QTest::newRow("after a run") << true
                               << QStringList{"Testing DIO loopback...", "DIO_Configure: OK",
                                              "DIO_Configure: OK", "DIO loopback: PASS."};
}

void BenchChecksTest::dioTest() {
  QFETCH(bool, afterRun);
  QFETCH(QStringList, log);
  Bench bench;
  if (afterRun) QVERIFY(bench.completedRun());
  bench.click("Button1");
  QCOMPARE(bench.log(), log);
  QVERIFY(bench.errors.isEmpty());
}

// "DIO Test" while a run waits after an identity load: the button is disabled
// for the whole run, neither a click nor Space nor the handler itself starts
// the test, and the run's log and device calls are those of a run alone.
void BenchChecksTest::dioTestCannotStartDuringARun() {
  Bench bench;
  bench.form->state().InterChannelDelay = 250;
  bool inWait = false;
  QTimer watcher;
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    if (inWait || !bench.log().contains("Loading 1-to-1...")) return;
    inWait = true;
    auto* button = bench.control<QPushButton>("Button1");
    QVERIFY(!button->isEnabled());
    bench.click("Button1");
    QTest::keyClick(button, Qt::Key_Space);
    bench.form->Button1Click();
  });
  watcher.start(0);
  bench.click("GoButton");
  watcher.stop();

  QVERIFY(inWait);
  QVERIFY(bench.errors.isEmpty());
  QCOMPARE(bench.log().first(), QStringLiteral("Configuring, 16ch..."));
  QCOMPARE(bench.log().last(), QStringLiteral("Done."));
  for (const Operation operation :
       {Operation::DIO_Configure, Operation::DIO_WriteAll, Operation::DIO_ReadAll}) {
    QCOMPARE(bench.bus.callCount(operation), std::uint64_t{0});
  }
  // Enabled again once the run is over.
  QVERIFY(bench.control("Button1")->isEnabled());
  bench.click("Button1");
  QCOMPARE(bench.log().last(), QStringLiteral("DIO loopback: PASS."));
}

// The operator ticks "Show A/D Readings" while a run waits after its identity
// loads: the timer then fires inside the waits (real time here), scans the
// boards the run has found, and the run still completes.
void BenchChecksTest::timerEventsInsidePacedWaits() {
  Bench bench(quorin::sim::defaultBenchDescription(), true);
  QVERIFY(bench.completedRun());  // leaves the box in reach for the next run
  bench.form->state().InterChannelDelay = 250;
  for (int channel = 2; channel < 16; ++channel) bench.channelBox(channel)->setChecked(false);

  bool ticked = false;
  std::uint64_t scansAtTick = 0;
  QString readoutDuringRun;
  QTimer watcher;
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    if (!ticked && bench.log().contains("Loading 1-to-1...")) {
      QVERIFY(!bench.form->adDisplayOn());  // the run unticked it
      QCOMPARE(bench.control("ADPanel")->height(), 16);
      ticked = true;
      scansAtTick = bench.scans();
      QTest::mouseClick(bench.control("ADCheck"), Qt::LeftButton, {}, QPoint(6, 8));
    }
    if (ticked && !bench.targetReadout().isEmpty()) readoutDuringRun = bench.targetReadout();
  });
  watcher.start(0);
  bench.click("GoButton");
  watcher.stop();

  QVERIFY(ticked);
  QVERIFY2(bench.errors.isEmpty(), qPrintable(bench.errors.join('\n')));
  const QStringList log = bench.log();
  QCOMPARE(log.first(), QStringLiteral("Configuring, 16ch..."));
  QCOMPARE(log.last(), QStringLiteral("Done."));
  QVERIFY(!log.contains("Aborted."));
  // At least one timer event (seven reference scans and 32 target scans)
  // besides the run's own two scans.
  QVERIFY(bench.scans() - scansAtTick >= 2 + kReferenceScansPerEvent + 32);
  QCOMPARE(readoutDuringRun, QStringLiteral("0: 2.500\n1: -1.250"));
  QCOMPARE(bench.targetReadout(), QString());  // cleared at the end of the run
  QVERIFY(bench.form->adDisplayOn());
  QCOMPARE(bench.control("ADPanel")->height(), 80);
  QCOMPARE(bench.form->state().boards.AIDevice, 0);
  QCOMPARE(bench.form->state().boards.AODevice, 1);
  QVERIFY(QFileInfo(QStringLiteral("Cal1.txt")).exists());
}

QTEST_MAIN(BenchChecksTest)
#include "bench_checks_test.moc"
