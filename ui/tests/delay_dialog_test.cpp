// The inter-channel delay dialog on its own: its controls, font, focus and
// place, the track bar's keys and label, and what OK and the ways out give.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <functional>
#include <optional>

#include "engine/number_formats.h"
#include "ui/delay_dialog.h"
#include "ui/tests/window_test_support.h"

namespace {

using quorin::testing::delayLabelOf;
using quorin::testing::delayText;
using quorin::testing::nextTabStop;
using quorin::testing::trackOf;
using quorin::testing::whenDialogOpens;

// The message font handed to every askInterChannelDelay call below; dialogLayout checks that the
// dialog shows it as Verdana at 9 points.
const std::optional<quorin::MessageFontInfo> kVerdana12 = quorin::MessageFontInfo{"Verdana", -12};

// Searches every descendant, not just direct children, for an exact caption match, and returns the
// first in findChildren order. It returns nullptr when nothing matches, so callers QVERIFY the
// result before using it.
QPushButton* buttonOf(QDialog& dialog, const QString& text) {
  for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
    if (button->text() == text) return button;
  }
  return nullptr;
}

}  // namespace

class DelayDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void findControlByName();
  void dialogLayout();
  void dialogOpensAtTheGivenDelay_data();
  void dialogOpensAtTheGivenDelay();
  void dialogKeysMoveTheTrackBar();
  void dialogOkGivesTheChosenDelay();
  void dialogWithoutOkGivesNothing_data();
  void dialogWithoutOkGivesNothing();
};

// The lookup folds letter case, and of two case-equal names the first child created wins. It
// searches only direct children: "Deep" is found from its parent but not from the container. A
// prefix or an empty name finds nothing.
void DelayDialogTest::findControlByName() {
  QWidget container;
  auto* first = new QWidget(&container);
  first->setObjectName("DelayLabel");
  auto* second = new QWidget(&container);
  second->setObjectName("delaylabel");
  auto* other = new QWidget(&container);
  other->setObjectName("Other");
  auto* grandchild = new QWidget(other);
  grandchild->setObjectName("Deep");

  QCOMPARE(quorin::FindControlByName(container, "DELAYLABEL"), first);
  QCOMPARE(quorin::FindControlByName(container, "delayLabel"), first);
  QCOMPARE(quorin::FindControlByName(*other, "deep"), grandchild);
  QCOMPARE(quorin::FindControlByName(container, "Deep"), nullptr);
  QCOMPARE(quorin::FindControlByName(container, "DelayLabe"), nullptr);
  QCOMPARE(quorin::FindControlByName(container, ""), nullptr);
  // Only A to Z fold: other letters must match exactly.
  auto* accented = new QWidget(&container);
  accented->setObjectName(QString::fromUtf8("Ä"));
  QCOMPARE(quorin::FindControlByName(container, QString::fromUtf8("ä")), nullptr);
}

void DelayDialogTest::dialogLayout() {
  QWidget parent;
  parent.setGeometry(100, 80, 505, 313);
  parent.show();
  bool seen = false;
  // seen proves after the call that the callback ran at all, since checks that never execute would
  // pass silently.
  whenDialogOpens([&](QDialog& dialog) {
    seen = true;
    QCOMPARE(dialog.windowTitle(), QStringLiteral(":1TO1: Delay"));
    QCOMPARE(dialog.size(), QSize(256, 128));
    QCOMPARE(dialog.font().pointSize(), 9);
    QCOMPARE(dialog.font().family(), QStringLiteral("Verdana"));
    QCOMPARE(dialog.parentWidget(), &parent);
    // Centred over the window's frame by its own size: the dialog's frame is
    // not known before it is first shown.
    QRect centred(QPoint(), QSize(256, 128));
    centred.moveCenter(parent.frameGeometry().center());
    QCOMPARE(dialog.pos(), centred.topLeft());

    QLabel* delayLabel = delayLabelOf(dialog);
    QSlider* track = trackOf(dialog);
    QVERIFY(delayLabel && track);
    QWidget* trackPanel = track->parentWidget();
    QCOMPARE(delayLabel->parentWidget(), trackPanel);
    // Label and track share the panel with 4-pixel margins: the label is 17 high at y 4, and the
    // track starts at 4 + 17 = 21. That makes the panel 4 + 17 + 24 + 4 = 49 high.
    QCOMPARE(delayLabel->geometry(), QRect(4, 4, trackPanel->width() - 8, 17));
    QCOMPARE(track->geometry(), QRect(4, 21, trackPanel->width() - 8, 24));
    QCOMPARE(track->minimum(), 0);
    QCOMPARE(track->maximum(), 64);
    QCOMPARE(track->pageStep(), 4);
    QCOMPARE(track->singleStep(), 1);
    QCOMPARE(track->tickInterval(), 1);

    QPushButton* ok = buttonOf(dialog, "OK");
    QPushButton* cancel = buttonOf(dialog, "Cancel");
    QVERIFY(ok && cancel);
    QVERIFY(ok->isDefault());
    QWidget* buttonPanel = ok->parentWidget();
    QCOMPARE(cancel->parentWidget(), buttonPanel);
    // From the top: explanation, track panel (height of its contents), buttons.
    QCOMPARE(buttonPanel->geometry(), QRect(4, 128 - 4 - 32, 248, 32));
    QCOMPARE(trackPanel->geometry(), QRect(4, 128 - 4 - 32 - 49, 248, 49));
    QCOMPARE(ok->geometry(), QRect(4, 4, 75, 24));
    // Cancel is right-aligned: 248 - 4 - 75 = 169.
    QCOMPARE(cancel->geometry(), QRect(248 - 4 - 75, 4, 75, 24));
    // The point (128, 20) lies inside the explanation's rectangle (4..252, 4..43), so childAt
    // finds the label there.
    auto* explanation = qobject_cast<QLabel*>(dialog.childAt(128, 20));
    QVERIFY(explanation != nullptr);
    QCOMPARE(explanation->text(),
             QStringLiteral("This delay is used to allow each :1TO1: cal write to \"settle\"."));
    QVERIFY(explanation->wordWrap());
    QCOMPARE(explanation->geometry(), QRect(4, 4, 248, 128 - 8 - 32 - 49));

    QCOMPARE(dialog.focusWidget(), track);
    QCOMPARE(nextTabStop(track), ok);
    QCOMPARE(nextTabStop(ok), cancel);
    // Rejecting makes askInterChannelDelay return an empty optional, which the next check expects.
    dialog.reject();
  });
  QVERIFY(!quorin::askInterChannelDelay(&parent, 0, kVerdana12));
  QVERIFY(seen);
  QVERIFY(parent.findChildren<QDialog*>().isEmpty());  // released after the call
}

// The position is the delay in whole 250 ms steps held to 0..64. For example, 1250 gives 5, and
// 300 gives 1 because the remaining 50 ms is dropped. 20000 gives 80, held to 64, and -1000 is
// held to 0.
void DelayDialogTest::dialogOpensAtTheGivenDelay_data() {
  QTest::addColumn<int>("currentMs");
  QTest::addColumn<int>("position");
  QTest::newRow("0") << 0 << 0;
  QTest::newRow("1250") << 1250 << 5;
  QTest::newRow("300") << 300 << 1;
  QTest::newRow("16000") << 16000 << 64;
  QTest::newRow("above 16000") << 20000 << 64;
  QTest::newRow("negative") << -1000 << 0;
}

void DelayDialogTest::dialogOpensAtTheGivenDelay() {
  QFETCH(int, currentMs);
  QFETCH(int, position);
  QWidget parent;
  whenDialogOpens([&](QDialog& dialog) {
    QCOMPARE(trackOf(dialog)->value(), position);
    QCOMPARE(delayLabelOf(dialog)->text(), delayText(position));
    dialog.accept();
  });
  // OK without a move gives the whole quarters held to the range.
  QCOMPARE(quorin::askInterChannelDelay(&parent, currentMs, kVerdana12).value_or(-1),
           position * 250);
}

// Opening at 2500 ms puts the thumb at 10. Arrows move by the single step of 1, with Down raising
// and Up lowering, and pages move by 4 (10 to 14). End and Home go to 64 and 0, and a step past
// either end stays there.
void DelayDialogTest::dialogKeysMoveTheTrackBar() {
  QWidget parent;
  whenDialogOpens([&](QDialog& dialog) {
    QSlider* track = trackOf(dialog);
    QLabel* label = delayLabelOf(dialog);
    const struct {
      Qt::Key key;
      int position;
    } steps[] = {{Qt::Key_Right, 11}, {Qt::Key_Left, 10},     {Qt::Key_Down, 11},
                 {Qt::Key_Up, 10},    {Qt::Key_PageDown, 14}, {Qt::Key_PageUp, 10},
                 {Qt::Key_End, 64},   {Qt::Key_Right, 64},    {Qt::Key_Home, 0},
                 {Qt::Key_PageUp, 0}};
    for (const auto& step : steps) {
      QTest::keyClick(track, step.key);
      QCOMPARE(track->value(), step.position);
      QCOMPARE(label->text(), delayText(step.position));
    }
    // Escape dismisses the dialog, so the moves above yield no value.
    QTest::keyClick(track, Qt::Key_Escape);
  });
  QVERIFY(!quorin::askInterChannelDelay(&parent, 2500, kVerdana12));
}

void DelayDialogTest::dialogOkGivesTheChosenDelay() {
  QWidget parent;
  parent.show();
  whenDialogOpens([&](QDialog& dialog) {
    QSlider* track = trackOf(dialog);
    // The label must follow a value set directly, not only one set by keys.
    track->setValue(5);  // as a drag of the thumb does
    QCOMPARE(delayLabelOf(dialog)->text(), delayText(5));
    // Return goes to the default button, OK, which gives 5 × 250 = 1250 ms.
    QTest::keyClick(track, Qt::Key_Return);  // Enter: the default button
  });
  QCOMPARE(quorin::askInterChannelDelay(&parent, 0, kVerdana12).value_or(-1), 1250);

  whenDialogOpens([&](QDialog& dialog) {
    // End sets 64, that is 64 × 250 = 16000 ms, whatever the starting delay.
    QTest::keyClick(trackOf(dialog), Qt::Key_End);
    QTest::mouseClick(buttonOf(dialog, "OK"), Qt::LeftButton);
  });
  QCOMPARE(quorin::askInterChannelDelay(&parent, 1250, kVerdana12).value_or(-1), 16000);
  QVERIFY(parent.findChildren<QDialog*>().isEmpty());
}

void DelayDialogTest::dialogWithoutOkGivesNothing_data() {
  QTest::addColumn<QString>("how");
  QTest::newRow("Cancel button") << "cancel";
  QTest::newRow("Escape") << "escape";
  QTest::newRow("frame close") << "close";
}

// PageDown from 300 ms (position 1) reaches 5. Each of the three ways out must discard that move
// and leave no dialog behind.
void DelayDialogTest::dialogWithoutOkGivesNothing() {
  QFETCH(QString, how);
  QWidget parent;
  parent.show();
  whenDialogOpens([&](QDialog& dialog) {
    QSlider* track = trackOf(dialog);
    QTest::keyClick(track, Qt::Key_PageDown);
    QCOMPARE(track->value(), 5);
    if (how == "cancel") {
      QTest::mouseClick(buttonOf(dialog, "Cancel"), Qt::LeftButton);
    } else if (how == "escape") {
      QTest::keyClick(track, Qt::Key_Escape);
    } else {
      // QDialog::close counts as a rejection, the same as the frame's close box.
      dialog.close();
    }
  });
  QVERIFY(!quorin::askInterChannelDelay(&parent, 300, kVerdana12));
  QVERIFY(parent.findChildren<QDialog*>().isEmpty());
}

// QTEST_MAIN creates the application object and runs each private slot as a test, feeding every
// row of a _data slot to the test of the same name.
QTEST_MAIN(DelayDialogTest)
#include "delay_dialog_test.moc"
