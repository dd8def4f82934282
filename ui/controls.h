// The few control kinds the window needs beyond Qt's own: a panel with a
// centred caption that reports clicks, and a track bar with the keys of the
// platform's track bar control; the builders that put designed controls in
// place, and the conversion of the engine's text.
#pragma once

#include <QButtonGroup>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QString>
#include <QStringList>
#include <string>

#include "ui/align_layout.h"

namespace quorin {

// Creates a control owned by `parent` (Qt deletes children with their parent).
template <class Control, class... Args>
Control* makeChild(QWidget* parent, const QString& name, Args&&... args) {
  auto* control = new Control(std::forward<Args>(args)..., parent);
  control->setObjectName(name);
  return control;
}

class Panel : public QFrame {
  Q_OBJECT

 public:
  enum class Bevel { None, Raised };
  explicit Panel(Bevel bevel, QWidget* parent = nullptr);

  QString caption() const { return caption_; }
  void setCaption(const QString& caption);

  // Room between the panel's edge and its aligned children: bevel plus border.
  int alignInset() const { return frameWidth() + borderWidth_; }
  void setBorderWidth(int width) { borderWidth_ = width; }

 signals:
  void clicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QString caption_;
  int borderWidth_ = 0;
  bool pressed_ = false;
};

// Left/Up and Right/Down move by one step, Page Up and Page Down by a page,
// toward the left and the right end as on the platform's track bar, Home and
// End go to the ends.
class TrackBar : public QSlider {
  Q_OBJECT

 public:
  explicit TrackBar(QWidget* parent = nullptr);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

// A push button that Return and Enter press while it has the focus, as Space
// does, as the platform's buttons do: a held key presses it once.
class PushButton : public QPushButton {
  Q_OBJECT

 public:
  explicit PushButton(const QString& text, QWidget* parent = nullptr);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace quorin

namespace quorin {

// A framed group of radio buttons laid out in columns below the caption, as
// the platform's radio group does, the caption set into the frame's top line;
// the item index is -1 when none is chosen. As on the platform, the group is
// one stop of the tab order, its checked button (the first when none is
// checked), and the arrow keys move between the buttons.
class RadioGroup : public QGroupBox {
  Q_OBJECT

 public:
  RadioGroup(const QString& caption, const QStringList& items, int columns,
             QWidget* parent = nullptr);

  int itemIndex() const;
  void setItemIndex(int index);
  QRadioButton* item(int index) const;
  int count() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void arrangeItems();
  // Qt gives the tab stop to the button that last had the focus; the group
  // keeps it on the checked one, so that Tab never lands on a button that a
  // Space would check.
  void keepTabStopOnChecked();
  class Item;
  QButtonGroup* group_;
  int columns_;
};

}  // namespace quorin

namespace quorin {

// A panel whose children sit in an alignment layout inside its bevel.
Panel* makePanel(QWidget* parent, const QString& name, Panel::Bevel bevel);

// Places `control` in its parent's alignment layout at its design bounds.
template <class Control>
Control* place(Control* control, int left, int top, int width, int height,
               Align align = Align::None, bool anchorRight = false) {
  AlignLayout::of(*control->parentWidget())
      ->add(*control, QRect(left, top, width, height), align, anchorRight);
  return control;
}

QLabel* makeLabel(QWidget* parent, const QString& name, const QString& caption,
                  Qt::Alignment alignment);

// The log's text as the engine writes it (Windows-1252) and as Qt shows it,
// through the engine's conversion, as quorin-cal prints it: bytes 0x80-0x9F
// are the euro sign, the dashes and quotes, not Latin-1's control codes.
QString fromEngineText(const std::string& text);
std::string toEngineText(const QString& text);

}  // namespace quorin
