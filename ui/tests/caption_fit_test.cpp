// Every caption of the window and the delay dialog fits its control, on this
// platform's fonts with the program's own application object and style: the
// text is no wider than the room the control gives it. "0-10V" and "±10V"
// once showed as "0-10\" and "±10\", a large stored delay lost both ends of
// its caption, and channel box 15 showed 4 pixels of itself after a run.
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFontInfo>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

#include "bench/ad_monitor.h"
#include "engine/number_formats.h"
#include "engine/settings_store.h"
#include "engine/testing/manual_clock.h"
#include "sim/simulated_bench.h"
#include "ui/application.h"
#include "ui/main_form.h"
#include "ui/tests/window_test_support.h"

using quorin::TMainForm;

namespace {

using quorin::testing::latin1;
using quorin::testing::whenDialogOpens;

// The room a control gives its caption: beside the box of a check box or
// radio button, inside the bevel of a button or panel, the whole of a label.
QRect captionRoom(const QWidget& control) {
  if (const auto* button = qobject_cast<const QAbstractButton*>(&control)) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    QStyle::SubElement room = QStyle::SE_PushButtonContents;
    if (qobject_cast<const QRadioButton*>(button)) room = QStyle::SE_RadioButtonContents;
    if (qobject_cast<const QCheckBox*>(button)) room = QStyle::SE_CheckBoxContents;
    return button->style()->subElementRect(room, &option, button);
  }
  return control.contentsRect();
}

// The widest line of `text` and the height of all its lines.
QSize textSize(const QFontMetrics& metrics, const QString& text) {
  const QStringList lines = text.split('\n');
  int width = 0;
  for (const QString& line : lines) width = std::max(width, metrics.horizontalAdvance(line));
  return {width, metrics.height() + metrics.lineSpacing() * (int(lines.size()) - 1)};
}

QString delayPanelCaption(int quarters) {
  return latin1(":1TO1: Delay: " + quorin::QuartersToStr(quarters));
}

// The DAC button captions of the four ranges, with either decimal separator.
QStringList dacCaptions() {
  QStringList captions;
  for (const char* volts : {"0.5V", "2.5V", "4.5V", "-4V", "0V", "4V", "1V", "5V", "9V", "-8V",
                            "8V", "0,5V", "2,5V", "4,5V"}) {
    captions << QString::fromLatin1(volts);
  }
  return captions;
}

}  // namespace

class CaptionFitTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase();
  void theWindowHasTheFaceItWasDesignedFor();
  void captionFitsItsControl_data();
  void captionFitsItsControl();
  void theRangeRadiosStandInsideTheirFrame();
  void allSeventeenRowsOfTheChannelColumnShowAfterARun();

 private:
  QWidget* named(const QString& name) const {
    return form_->findChild<QWidget*>(name, Qt::FindChildrenRecursively);
  }

  QTemporaryDir workDir_;
  QString savedDir_;
  quorin::sim::SimulatedBench bus_;
  quorin::MemorySettingsStore settings_;
  quorin::testing::ManualClock clock_;
  std::unique_ptr<TMainForm> form_;
};

// One window, the way the program opens it, after a completed run: both
// strips are open and every caption is in place.
void CaptionFitTest::initTestCase() {
  savedDir_ = QDir::currentPath();
  QVERIFY(QDir::setCurrent(workDir_.path()));
  clock_.stepPerCounterRead = 1000;
  form_ = std::make_unique<TMainForm>(bus_, settings_, clock_);
  QStringList errors;
  form_->setErrorDisplay([&](const QString& text) { errors << text; });
  form_->show();
  form_->GoButtonClick();
  QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
  form_->setErrorDisplay({});
}

void CaptionFitTest::cleanupTestCase() {
  form_.reset();
  QDir::setCurrent(savedDir_);
}

void CaptionFitTest::theWindowHasTheFaceItWasDesignedFor() {
  QVERIFY2(
      QFontInfo(form_->font()).family() == QStringLiteral("Tahoma"),
      qPrintable(QStringLiteral("the window's font is %1; the captions are sized for a face "
                                "of Tahoma's widths (Debian: fonts-wine, see scripts/setup.sh)")
                     .arg(QFontInfo(form_->font()).family())));
}

void CaptionFitTest::captionFitsItsControl_data() {
  QTest::addColumn<QString>("control");
  QTest::addColumn<QString>("caption");
  const auto row = [](const char* control, const QString& caption) {
    QTest::addRow("%s %s", control, qPrintable(QString(caption).replace('\n', " / ")))
        << QString::fromLatin1(control) << caption;
  };
  row("GoButton", "Go");
  row("Button1", "DIO Test");
  for (int quarters = 0; quarters <= 64; ++quarters) row("DelayPanel", delayPanelCaption(quarters));
  row("Label1", "Ground Offset(V):");
  row("ADCheck", "Show A/D Readings");
  row("Label2", "DACs:");
  for (const QString& caption : dacCaptions()) {
    for (const char* button : {"DACLowButton", "DACMidButton", "DACHighButton"}) {
      row(button, caption);
    }
  }
  row("AOADLabel", "0: -10.000\n1: -10.000");
  row("AOADLabel", "0: ----\n1: ----");
  row("Label3", "Smoothing");
  const QStringList ranges{"0-5V", QString::fromUtf8("±5V"), "0-10V", QString::fromUtf8("±10V")};
  for (int i = 0; i < 4; ++i) row(qPrintable(QStringLiteral("range item %1").arg(i)), ranges[i]);
  row("channel heading", "Ch");
  for (int channel = 0; channel < 16; ++channel) {
    row(qPrintable(QStringLiteral("channel box %1").arg(channel)), QString::number(channel));
  }
  // The A/D grid's cells, in the grid's face at the window's size.
  row("A/D grid cell", "15: -10.000");
  row("A/D grid cell", "15: ----");
  for (int quarters = 0; quarters <= 64; ++quarters) {
    row("dialog DelayLabel", latin1(quorin::QuartersToStr(quarters)));
  }
  row("dialog OK", "OK");
  row("dialog Cancel", "Cancel");
}

void CaptionFitTest::captionFitsItsControl() {
  QFETCH(QString, control);
  QFETCH(QString, caption);

  bool found = false;
  QRect room;
  QSize text;
  QString face;
  // `font` in place of the control's own, where it draws in another.
  const auto measure = [&](QWidget* widget, std::optional<QFont> font = std::nullopt) {
    if (widget == nullptr) return;
    found = true;
    room = captionRoom(*widget);
    const QFont drawn = font.value_or(widget->font());
    text = textSize(QFontMetrics(drawn, widget), caption);
    face = QStringLiteral("%1 %2pt").arg(QFontInfo(drawn).family()).arg(drawn.pointSize());
  };
  // The heading, then the boxes of channels 0 to 15.
  QList<QWidget*> column;
  for (QObject* child : named("ChannelPanel")->children()) {
    if (auto* widget = qobject_cast<QWidget*>(child)) column << widget;
  }
  if (control.startsWith("range item ")) {
    measure(
        form_->findChild<quorin::RadioGroup*>("RangeRadios")->item(control.back().digitValue()));
  } else if (control.startsWith("channel box ")) {
    measure(column.at(control.mid(12).toInt() + 1));
  } else if (control == "channel heading") {
    measure(column.at(0));
  } else if (control == "A/D grid cell") {
    QWidget* paintBox = named("ADPaint");
    QFont gridFont = paintBox->font();
    gridFont.setFamily(QStringLiteral("Tahoma"));
    measure(paintBox, gridFont);
    const quorin::CanvasRect cell = quorin::AdCellRect(15, paintBox->width());
    room = QRect(QPoint(cell.left, cell.top), QPoint(cell.right - 1, cell.bottom - 1));
  } else if (control.startsWith("dialog ")) {
    const QString name = control.mid(7);
    whenDialogOpens([&](QDialog& dialog) {
      for (QWidget* widget : dialog.findChildren<QWidget*>()) {
        const auto* button = qobject_cast<QPushButton*>(widget);
        if (widget->objectName() == name || (button != nullptr && button->text() == name)) {
          measure(widget);
        }
      }
    });
    form_->DelayPanelClick();
  } else {
    measure(named(control));
  }
  QVERIFY2(found, qPrintable(control));

  QVERIFY2(text.width() <= room.width(),
           qPrintable(QStringLiteral("\"%1\" is %2 pixels wide in %3, the room %4")
                          .arg(caption)
                          .arg(text.width())
                          .arg(face)
                          .arg(room.width())));
  QVERIFY2(text.height() <= room.height(),
           qPrintable(QStringLiteral("\"%1\" is %2 pixels high, the room %3")
                          .arg(caption)
                          .arg(text.height())
                          .arg(room.height())));
}

// The frame as the style draws it, found in a picture of the group without its
// buttons: the rows where a column right of the title leaves the background.
// The box of every button lies inside it, and every caption left of its edge.
void CaptionFitTest::theRangeRadiosStandInsideTheirFrame() {
  auto* group = form_->findChild<quorin::RadioGroup*>("RangeRadios");
  for (int i = 0; i < group->count(); ++i) group->item(i)->hide();
  const QImage picture = group->grab().toImage();
  for (int i = 0; i < group->count(); ++i) group->item(i)->show();

  const QRgb background = picture.pixel(picture.width() - 1, 0);
  const int column = picture.width() / 2;
  int frameTop = -1;
  int frameBottom = -1;
  for (int y = 0; y < picture.height(); ++y) {
    if (picture.pixel(column, y) == background) continue;
    if (frameTop < 0) frameTop = y;
    frameBottom = y;
  }
  QVERIFY(frameTop > 0);
  const int middle = (frameTop + frameBottom) / 2;
  int frameRight = picture.width() - 1;
  while (frameRight > column && picture.pixel(frameRight, middle) == background) --frameRight;

  for (int i = 0; i < group->count(); ++i) {
    QRadioButton* item = group->item(i);
    QStyleOptionButton option;
    option.initFrom(item);
    option.text = item->text();
    const QRect box = item->style()
                          ->subElementRect(QStyle::SE_RadioButtonIndicator, &option, item)
                          .translated(item->pos());
    QVERIFY2(box.top() > frameTop && box.bottom() < frameBottom,
             qPrintable(QStringLiteral("the box of %1 spans rows %2 to %3, the frame %4 to %5")
                            .arg(item->text())
                            .arg(box.top())
                            .arg(box.bottom())
                            .arg(frameTop)
                            .arg(frameBottom)));
    const QRect room = captionRoom(*item).translated(item->pos());
    const int captionRight = room.left() + item->fontMetrics().horizontalAdvance(item->text());
    QVERIFY2(captionRight < frameRight, qPrintable(item->text()));
    // And short of the next button's box.
    if (i + 1 < group->count()) QVERIFY(captionRight <= group->item(i + 1)->x());
  }
}

void CaptionFitTest::allSeventeenRowsOfTheChannelColumnShowAfterARun() {
  QWidget* column = named("ChannelPanel");
  QVERIFY(named("AOPanel")->isVisible());
  QCOMPARE(named("AOPanel")->height(), 41);
  int rows = 0;
  for (QObject* child : column->children()) {
    auto* row = qobject_cast<QWidget*>(child);
    if (row == nullptr) continue;
    ++rows;
    QVERIFY2(
        column->rect().contains(row->geometry()),
        qPrintable(
            QStringLiteral("row at %1, the column %2 high").arg(row->y()).arg(column->height())));
  }
  QCOMPARE(rows, 17);
}

// The program's own application object and style, on the platform's fonts.
int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  quorin::QuorinApplication app(argc, argv);
  CaptionFitTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "caption_fit_test.moc"
