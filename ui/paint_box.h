// The A/D grid's drawing surface. The grid is drawn when the monitor's timer
// fires, not when the window asks for a repaint, so the paint box keeps what
// was last drawn in a picture of its own size and shows that picture.
#pragma once

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

#include "bench/canvas.h"

namespace quorin {

class PaintBox final : public QWidget {
  Q_OBJECT

 public:
  explicit PaintBox(QWidget* parent = nullptr);

  // The picture, at the box's present size; a box whose size has changed
  // since the last drawing starts from a blank (transparent) picture.
  QPixmap& surface();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPixmap surface_;
};

// One round of drawing on a paint box. Starts with the box's own font and
// colours; the box shows the result once the canvas is gone.
class PaintBoxCanvas final : public Canvas {
 public:
  explicit PaintBoxCanvas(PaintBox& box);
  ~PaintBoxCanvas() override;
  PaintBoxCanvas(const PaintBoxCanvas&) = delete;
  PaintBoxCanvas& operator=(const PaintBoxCanvas&) = delete;

  void setFontName(std::string_view name) override;
  void setFontColour(SystemColour colour) override;
  void setBrushColour(SystemColour colour) override;
  void TextRect(const CanvasRect& rect, int x, int y, const std::string& text) override;

 private:
  QColor systemColour(SystemColour colour) const;

  PaintBox& box_;
  QPainter painter_;
  QFont font_;
  QColor brush_;
};

}  // namespace quorin
