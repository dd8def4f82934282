// The inter-channel delay dialog: a track bar of quarter seconds with the
// delay it shows, OK and Cancel. The window opens it from its delay panel and
// keeps what OK gives.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <optional>

#include "ui/message_font.h"

namespace quorin {

// What the delay dialog can set: quarter seconds from 0 to 64.
inline constexpr std::int32_t kDelayStepMs = 250;
inline constexpr int kDelayMaxSteps = 64;

// Shows the dialog modally, centred over `parent` and in the message font,
// with the track bar at `currentMs` (in whole steps, held to the range). The
// delay chosen, in milliseconds, when the operator confirms with OK or Enter;
// nothing on Cancel, Escape or the frame's close button. The dialog is gone
// when the call returns.
std::optional<int> askInterChannelDelay(QWidget* parent, int currentMs,
                                        const std::optional<MessageFontInfo>& messageFont);

// The first child of `container` (its direct children only, in their order)
// whose object name equals `name` regardless of the case of A to Z; null when
// none does.
QWidget* FindControlByName(const QWidget& container, const QString& name);

}  // namespace quorin
