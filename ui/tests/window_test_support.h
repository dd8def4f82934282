// Helpers that the window's tests share: the engine's texts as the window
// shows them, the delay dialog caught as it opens, its controls, and the
// keyboard's next stop.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QSlider>
#include <QString>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>

#include "engine/number_formats.h"

namespace quorin::testing {

// The engine's captions in these tests hold no byte 0x80-0x9F, where Latin-1
// and the engine's Windows-1252 differ, so Latin-1 spells them independently
// of the window's own conversion.
inline QString latin1(const std::string& text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// A delay in quarter seconds as the delay panel and dialog say it ("1\xBD sec").
inline QString delayText(int quarters) {
  return latin1(QuartersToStr(quarters));
}

// Runs `act` on the delay dialog as soon as it is shown modally; a dialog
// that `act` leaves open (after a failed check, say) is cancelled.
inline void whenDialogOpens(std::function<void(QDialog&)> act) {
  QTimer::singleShot(0, [act] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    QVERIFY(dialog != nullptr);
    act(*dialog);
    if (dialog->isVisible()) dialog->reject();
  });
}

inline QSlider* trackOf(QDialog& dialog) {
  return dialog.findChild<QSlider*>();
}

inline QLabel* delayLabelOf(QDialog& dialog) {
  return dialog.findChild<QLabel*>(QStringLiteral("DelayLabel"));
}

// The next control that Tab moves to.
inline QWidget* nextTabStop(QWidget* control) {
  QWidget* next = control->nextInFocusChain();
  while (next != control && !(next->focusPolicy() & Qt::TabFocus)) next = next->nextInFocusChain();
  return next;
}

}  // namespace quorin::testing
