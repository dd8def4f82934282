#include "ui/controls.h"

#include <qdrawutil.h>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <algorithm>

#include "engine/text_encoding.h"

namespace quorin {

Panel::Panel(Bevel bevel, QWidget* parent) : QFrame(parent) {
  if (bevel == Bevel::Raised) {
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(1);
  } else {
    setFrameStyle(QFrame::NoFrame);
  }
  setAutoFillBackground(true);
}

void Panel::setCaption(const QString& caption) {
  caption_ = caption;
  update();
}

void Panel::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  if (caption_.isEmpty()) return;
  QPainter painter(this);
  painter.setFont(font());
  painter.setPen(palette().color(QPalette::WindowText));
  painter.drawText(contentsRect(), Qt::AlignCenter, caption_);
}

void Panel::mousePressEvent(QMouseEvent* event) {
  pressed_ = event->button() == Qt::LeftButton;
  QFrame::mousePressEvent(event);
}

void Panel::mouseReleaseEvent(QMouseEvent* event) {
  const bool click =
      pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  pressed_ = false;
  QFrame::mouseReleaseEvent(event);
  if (click) emit clicked();
}

TrackBar::TrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
  setTickPosition(QSlider::TicksBelow);
  setTickInterval(1);
  setSingleStep(1);
}

void TrackBar::keyPressEvent(QKeyEvent* event) {
  int target = value();
  switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
      target -= singleStep();
      break;
    case Qt::Key_Right:
    case Qt::Key_Down:
      target += singleStep();
      break;
    case Qt::Key_PageUp:
      target -= pageStep();
      break;
    case Qt::Key_PageDown:
      target += pageStep();
      break;
    case Qt::Key_Home:
      target = minimum();
      break;
    case Qt::Key_End:
      target = maximum();
      break;
    default:
      QSlider::keyPressEvent(event);
      return;
  }
  setValue(target);  // clamps into the range
  event->accept();
}

PushButton::PushButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {}

void PushButton::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
  if (!enter || modifiers != Qt::NoModifier) {
    QPushButton::keyPressEvent(event);
    return;
  }
  event->accept();
  if (!event->isAutoRepeat()) click();
}

}  // namespace quorin

namespace quorin {

// A radio button that gives the group's tab stop back to the checked button
// whenever Qt has moved it to itself on taking the focus.
class RadioGroup::Item final : public QRadioButton {
 public:
  Item(const QString& text, RadioGroup& group) : QRadioButton(text, &group), group_(group) {}

 protected:
  void focusInEvent(QFocusEvent* event) override {
    QRadioButton::focusInEvent(event);
    group_.keepTabStopOnChecked();
  }

 private:
  RadioGroup& group_;
};

RadioGroup::RadioGroup(const QString& caption, const QStringList& items, int columns,
                       QWidget* parent)
    : QGroupBox(caption, parent), group_(new QButtonGroup(this)), columns_(columns) {
  for (int i = 0; i < items.size(); ++i) {
    auto* button = new Item(items[i], *this);  // owned by the group box
    group_->addButton(button, i);
  }
  connect(group_, &QButtonGroup::idToggled, this, [this] { keepTabStopOnChecked(); });
  arrangeItems();
  keepTabStopOnChecked();
}

void RadioGroup::keepTabStopOnChecked() {
  QAbstractButton* stop = group_->checkedButton();
  if (stop == nullptr) stop = item(0);
  for (QAbstractButton* button : group_->buttons()) {
    const Qt::FocusPolicy policy = button->focusPolicy();
    button->setFocusPolicy(button == stop ? Qt::FocusPolicy(policy | Qt::TabFocus)
                                          : Qt::FocusPolicy(policy & ~Qt::TabFocus));
  }
}

int RadioGroup::itemIndex() const {
  return group_->checkedId();
}

void RadioGroup::setItemIndex(int index) {
  if (QAbstractButton* button = group_->button(index)) {
    button->setChecked(true);
  } else if (QAbstractButton* checked = group_->checkedButton()) {
    group_->setExclusive(false);
    checked->setChecked(false);
    group_->setExclusive(true);
  }
}

QRadioButton* RadioGroup::item(int index) const {
  return qobject_cast<QRadioButton*>(group_->button(index));
}

int RadioGroup::count() const {
  return static_cast<int>(group_->buttons().size());
}

void RadioGroup::resizeEvent(QResizeEvent* event) {
  QGroupBox::resizeEvent(event);
  arrangeItems();
}

void RadioGroup::changeEvent(QEvent* event) {
  QGroupBox::changeEvent(event);
  if (event->type() == QEvent::FontChange) arrangeItems();
}

// The frame as the design's toolkit draws it: an etched line whose top runs
// through the middle of the caption, so that the buttons have the room below
// the caption to the bottom line. (Styles that put the caption above a frame
// of their own leave a 33-pixel group too little room inside it.)
void RadioGroup::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QFontMetrics metrics = fontMetrics();
  const int lineTop = metrics.height() / 2;
  qDrawShadeRect(&painter, QRect(0, lineTop, width(), height() - lineTop), palette(), true, 1);
  const QRect caption(8, 0, metrics.horizontalAdvance(title()), metrics.height());
  painter.fillRect(caption, palette().window());
  style()->drawItemText(&painter, caption, Qt::AlignLeft | Qt::AlignVCenter, palette(), isEnabled(),
                        title(), QPalette::WindowText);
}

// Columns of equal width, 8 pixels in from the left; the rows share the height
// between the caption's text line and the frame's bottom line. A row lower than
// a button needs gets the button's height, centred on the row.
void RadioGroup::arrangeItems() {
  const int n = count();
  if (n == 0 || columns_ < 1) return;
  const int perColumn = (n + columns_ - 1) / columns_;
  const int textHeight = fontMetrics().height();
  const int itemWidth = (width() - 10) / columns_;
  const int rest = height() - textHeight - 5;
  const int rowHeight = rest / perColumn;
  const int topMargin = textHeight + 1 + (rest % perColumn) / 2;
  for (int i = 0; i < n; ++i) {
    const int height = std::max(rowHeight, item(i)->sizeHint().height());
    const int rowTop = topMargin + (i % perColumn) * rowHeight;
    item(i)->setGeometry((i / perColumn) * itemWidth + 8, rowTop - (height - rowHeight) / 2,
                         itemWidth, height);
  }
}

}  // namespace quorin

namespace quorin {

Panel* makePanel(QWidget* parent, const QString& name, Panel::Bevel bevel) {
  auto* panel = makeChild<Panel>(parent, name, bevel);
  AlignLayout::install(*panel).setInset(panel->alignInset());
  return panel;
}

QLabel* makeLabel(QWidget* parent, const QString& name, const QString& caption,
                  Qt::Alignment alignment) {
  auto* label = makeChild<QLabel>(parent, name, caption);
  label->setAlignment(alignment);
  return label;
}

QString fromEngineText(const std::string& text) {
  return QString::fromStdString(Windows1252ToUtf8(text));
}

std::string toEngineText(const QString& text) {
  return Utf8ToWindows1252(text.toStdString());
}

}  // namespace quorin
