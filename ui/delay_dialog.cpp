#include "ui/delay_dialog.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <memory>

#include "engine/number_formats.h"
#include "ui/align_layout.h"
#include "ui/controls.h"

namespace quorin {

namespace {

Panel* AddBottomPanel(QDialog& dialog) {
  auto* panel = makeChild<Panel>(&dialog, QString(), Panel::Bevel::None);
  panel->setBorderWidth(4);
  AlignLayout::install(*panel).setInset(panel->alignInset());
  // A top of 9001 lies below every real position, so each new bottom panel
  // goes under the ones added before it. 185 x 41 is a new panel's size.
  AlignLayout::of(dialog)->add(*panel, QRect(0, 9001, 185, 41), Align::Bottom);
  return panel;
}

// The track bar moved: shows its position in the sibling named "DelayLabel".
void DelayTrackChange(QObject* sender) {
  auto* track = qobject_cast<QSlider*>(sender);
  if (track == nullptr || track->parentWidget() == nullptr) return;
  if (auto* label = qobject_cast<QLabel*>(
          FindControlByName(*track->parentWidget(), QStringLiteral("DelayLabel")))) {
    label->setText(fromEngineText(QuartersToStr(track->value())));
  }
}

}  // namespace

QWidget* FindControlByName(const QWidget& container, const QString& name) {
  for (QObject* child : container.children()) {
    auto* control = qobject_cast<QWidget*>(child);
    if (control == nullptr) continue;
    const QString childName = control->objectName();
    if (childName.size() != name.size()) continue;
    bool same = true;
    for (qsizetype i = 0; same && i < name.size(); ++i) {
      // Only A to Z match their lower-case letters; everything else must be equal.
      const char16_t a = childName[i].unicode();
      const char16_t b = name[i].unicode();
      const auto lower = [](char16_t c) {
        return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
      };
      same = lower(a) == lower(b);
    }
    if (same) return control;
  }
  return nullptr;
}

std::optional<int> askInterChannelDelay(QWidget* parent, int currentMs,
                                        const std::optional<MessageFontInfo>& messageFont) {
  // Owned by the parent while it is shown, and released when this call ends,
  // however it ends.
  auto dialog = std::make_unique<QDialog>(parent);
  QFont dialogFont = dialog->font();
  ApplyMessageFont(dialogFont, messageFont);
  dialog->setFont(dialogFont);
  dialog->setWindowTitle(QStringLiteral(":1TO1: Delay"));
  dialog->resize(256, 128);
  AlignLayout& layout = AlignLayout::install(*dialog);
  layout.setInset(4);

  QLabel* explanation = place(makeLabel(dialog.get(), QString(), QString(), Qt::AlignCenter), 0, 0,
                              65, 17, Align::Client);
  explanation->setWordWrap(true);

  Panel* trackPanel = AddBottomPanel(*dialog);
  AlignLayout& trackLayout = *AlignLayout::of(*trackPanel);
  place(
      makeLabel(trackPanel, QStringLiteral("DelayLabel"), QString(), Qt::AlignLeft | Qt::AlignTop),
      0, 0, 65, 17, Align::Top);
  auto* track = makeChild<TrackBar>(trackPanel, QString());
  track->setRange(0, kDelayMaxSteps);
  track->setValue(currentMs / kDelayStepMs);
  track->setPageStep(4);
  // Set after the position, so that setting it shows nothing yet.
  QObject::connect(track, &QSlider::valueChanged, dialog.get(),
                   [track] { DelayTrackChange(track); });
  place(track, 0, 9001, 192, 24, Align::Top);
  trackLayout.setAutoHeight(true);

  Panel* buttonPanel = AddBottomPanel(*dialog);
  auto* ok = place(makeChild<QPushButton>(buttonPanel, QString(), QStringLiteral("OK")), 0, 0, 75,
                   25, Align::Left);
  ok->setDefault(true);
  QObject::connect(ok, &QPushButton::clicked, dialog.get(), &QDialog::accept);
  auto* cancel = place(makeChild<QPushButton>(buttonPanel, QString(), QStringLiteral("Cancel")), 0,
                       0, 75, 25, Align::Right);
  // Escape and the frame's close button reject the dialog too.
  QObject::connect(cancel, &QPushButton::clicked, dialog.get(), &QDialog::reject);
  layout.setHeight(*buttonPanel, 32);

  explanation->setText(
      QStringLiteral("This delay is used to allow each :1TO1: cal write to \"settle\"."));
  DelayTrackChange(track);

  QWidget::setTabOrder(track, ok);
  QWidget::setTabOrder(ok, cancel);
  track->setFocus();
  if (parent != nullptr) {
    QRect frame = dialog->frameGeometry();
    frame.moveCenter(parent->frameGeometry().center());
    dialog->move(frame.topLeft());
  }

  if (dialog->exec() != QDialog::Accepted) return std::nullopt;
  return track->value() * kDelayStepMs;
}

}  // namespace quorin
