// Edge alignment of child controls, the way the window was designed: controls
// stick to the top, bottom, left or right edge of their container, or fill
// what is left, and the rest keep their place (or their distance from the
// right edge). Qt's box layouts cannot express "fill what the edges leave",
// nor the designer's rule for which control of one edge comes first.
#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <vector>

namespace quorin {

enum class Align { None, Top, Bottom, Left, Right, Client };

// Arranges the children of one container whenever the container changes size
// or a child's alignment, bounds or visibility changes through it.
//
// Order: all top-aligned controls first, from the top down in the order of
// their tops; then bottom-aligned ones from the bottom up in the order of their
// lower edges (lowest first); then left, then right; a client control fills
// the rest. Among controls with the same edge position the one added earlier
// stays nearer the edge, so a control added with an out-of-range position
// (a top of 9001, say) lands beyond every control already there.
class AlignLayout final : public QObject {
 public:
  explicit AlignLayout(QWidget& container);

  // While one exists, controls are only placed at their design bounds, as a
  // designed window is loaded: anchors measure against the design sizes, and
  // nothing is aligned until the window calls arrange() on its own layout.
  class Loading {
   public:
    Loading();
    ~Loading();
    Loading(const Loading&) = delete;
    Loading& operator=(const Loading&) = delete;
  };

  // Gives `container` a layout that it owns.
  static AlignLayout& install(QWidget& container);

  // The layout of `container`, if it has one.
  static AlignLayout* of(const QWidget& container);

  // Inset of the aligned area from the container's edges (bevel and border).
  void setInset(int inset);
  int inset() const { return inset_; }

  // Places `control` (a child of the container) at `bounds` and aligns it.
  // A control with `anchorRight` keeps its distance from the container's right
  // edge as it is at this moment.
  void add(QWidget& control, const QRect& bounds, Align align = Align::None,
           bool anchorRight = false);

  void setAlign(QWidget& control, Align align);
  void setHeight(QWidget& control, int height);
  // Shows or hides `control`; hidden controls take no room.
  void setVisible(QWidget& control, bool visible);

  // The container's height follows its aligned contents.
  void setAutoHeight(bool on);

  // Lays out every control again; also runs on every resize of the container.
  void arrange();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Item {
    QPointer<QWidget> control;
    QRect bounds;
    Align align = Align::None;
    bool anchorRight = false;
    int rightDistance = 0;
  };
  Item* find(const QWidget& control);
  void arrangeEdge(Align align, QRect& free);
  void fitHeightToContents();

  QWidget& container_;
  std::vector<Item> items_;
  int inset_ = 0;
  bool autoHeight_ = false;
  bool arranging_ = false;
};

}  // namespace quorin
