// The little a bench check needs of a surface to draw text on. The window
// implements it over its paint box; tests record what is drawn.
#pragma once

#include <string>
#include <string_view>

namespace quorin {

// The system's own colours, so that the display follows the desktop's scheme.
enum class SystemColour {
  BtnText,  // text on a button
  BtnFace,  // a button's face
};

// Pixels, right and bottom exclusive.
struct CanvasRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  friend bool operator==(const CanvasRect&, const CanvasRect&) = default;
};

class Canvas {
 public:
  virtual ~Canvas() = default;
  // The font keeps its size; only the face changes.
  virtual void setFontName(std::string_view name) = 0;
  virtual void setFontColour(SystemColour colour) = 0;
  virtual void setBrushColour(SystemColour colour) = 0;
  // Fills `rect` with the brush colour, then writes `text` (Windows-1252) with
  // its top left corner at (x, y), clipped to `rect`.
  virtual void TextRect(const CanvasRect& rect, int x, int y, const std::string& text) = 0;
};

}  // namespace quorin
