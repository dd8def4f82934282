// The system's message font, which the window and the delay dialog take as
// their own. Fonts are sized the way the window expects: a positive size is in
// points, a negative one is a cell height in pixels.
#pragma once

#include <QFont>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quorin {

// The message font as the platform describes it: a face name and a height in
// pixels at the screen's resolution, negative for a character height.
struct MessageFontInfo {
  std::string face;
  std::int32_t lfHeight = 0;
};

// Windows: the message font of the non-client metrics. Elsewhere: the size of
// the application's general font (requires a QGuiApplication) in Tahoma, the
// face the window was designed for, where a Tahoma face is installed (it is
// then also available to the A/D grid); in the general font's own face
// otherwise. Nothing when the platform gives none.
std::optional<MessageFontInfo> querySystemMessageFont();

using MessageFontSource = std::function<std::optional<MessageFontInfo>()>;

// Nearest integer, an exact half to the even neighbour.
int roundHalfEven(double value);

// Size of a font: points when positive, minus the pixel height otherwise.
int fontSize(const QFont& font);
void setFontSize(QFont& font, int size);

// Gives `font` the face and size of the message font: the size in points is
// lfHeight x -0.75 rounded half to even (-12 gives 9, -14 gives 10). Without a
// message font the font keeps the absolute value of its size, in "Tahoma".
void ApplyMessageFont(QFont& font, const std::optional<MessageFontInfo>& message);

}  // namespace quorin
