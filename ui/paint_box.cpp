/*
 * Keeps the A/D grid's last drawing in an off-screen picture and shows it on repaint. PaintBox
 * owns a picture sized to the widget in device pixels. A PaintBoxCanvas opens a painter on that
 * picture for one round of drawing, starting from the box's font and palette colours. When the
 * canvas is destroyed it ends the painter and asks the box to update, and paintEvent then copies
 * the picture to the screen, so drawing happens while a canvas lives and shows only after it is
 * gone.
 */
#include "ui/paint_box.h"

#include <QPaintEvent>

#include "engine/text_encoding.h"

namespace quorin {

PaintBox::PaintBox(QWidget* parent) : QWidget(parent) {}

// The picture is rebuilt whenever the widget's size or pixel ratio has changed: a 100x20 box at
// ratio 1.5 gets a blank 150x30 picture, drawn in logical coordinates through setDevicePixelRatio.
QPixmap& PaintBox::surface() {
  const qreal ratio = devicePixelRatioF();
  const QSize pixels = size() * ratio;
  if (surface_.size() != pixels || surface_.devicePixelRatio() != ratio) {
    surface_ = QPixmap(pixels);
    surface_.setDevicePixelRatio(ratio);
    surface_.fill(Qt::transparent);
  }
  return surface_;
}

void PaintBox::paintEvent(QPaintEvent* event) {
  // Before any canvas has drawn, the picture is null and the box paints nothing of its own.
  if (surface_.isNull()) return;
  QPainter painter(this);
  painter.setClipRegion(event->region());
  painter.drawPixmap(0, 0, surface_);
}

PaintBoxCanvas::PaintBoxCanvas(PaintBox& box) : box_(box), font_(box.font()) {
  QPixmap& surface = box_.surface();
  // A box squeezed to nothing has no picture to draw on; the drawing is lost
  // as it would be on a screen area of no size.
  if (surface.isNull()) return;
  painter_.begin(&surface);
  painter_.setFont(font_);
  painter_.setPen(systemColour(SystemColour::BtnText));
  brush_ = systemColour(SystemColour::BtnFace);
}

PaintBoxCanvas::~PaintBoxCanvas() {
  // The painter is inactive only when the picture was null, and then there is nothing to end or
  // show.
  if (!painter_.isActive()) return;
  painter_.end();
  box_.update();
}

QColor PaintBoxCanvas::systemColour(SystemColour colour) const {
  return box_.palette().color(colour == SystemColour::BtnText ? QPalette::ButtonText
                                                              : QPalette::Button);
}

void PaintBoxCanvas::setFontName(std::string_view name) {
  font_.setFamily(QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
  if (painter_.isActive()) painter_.setFont(font_);
}

void PaintBoxCanvas::setFontColour(SystemColour colour) {
  if (painter_.isActive()) painter_.setPen(systemColour(colour));
}

void PaintBoxCanvas::setBrushColour(SystemColour colour) {
  brush_ = systemColour(colour);
}

void PaintBoxCanvas::TextRect(const CanvasRect& rect, int x, int y, const std::string& text) {
  if (!painter_.isActive()) return;
  // CanvasRect's right and bottom lie outside the cell, while QRect's corner points are inside it:
  // left 0 and right 50 give columns 0 to 49, a width of 50.
  const QRect cell(QPoint(rect.left, rect.top), QPoint(rect.right - 1, rect.bottom - 1));
  // The clip keeps text longer than its cell from spilling into the next cell.
  painter_.setClipRect(cell);
  painter_.fillRect(cell, brush_);
  // (x, y) is the top left corner of the text, not its baseline.
  painter_.drawText(QPoint(x, y + painter_.fontMetrics().ascent()),
                    QString::fromStdString(Windows1252ToUtf8(text)));
}

}  // namespace quorin
