/*
 * Keeps a list of child controls with their design bounds and alignment, and lays them out inside
 * a free rectangle. Each edge in turn (top, bottom, left, right) takes its controls from that
 * rectangle, and a client control gets whatever remains. Every mutator updates the stored item and
 * then calls arrange(), as the event filter does on each container resize. A live Loading guard
 * suspends arranging, and the arranging flag blocks re-entry. Nested layouts are refreshed from
 * the outer one, and with auto height the new height is passed up through the parent's layout.
 */
#include "ui/align_layout.h"

#include <QEvent>
#include <algorithm>

namespace quorin {

namespace {
// Windows are built on the GUI thread only.
int loadingDepth = 0;
}  // namespace

AlignLayout::Loading::Loading() {
  // Guards nest. Arranging resumes only once the depth is back to zero, and nothing here calls
  // arrange() when that happens.
  ++loadingDepth;
}
AlignLayout::Loading::~Loading() {
  --loadingDepth;
}

AlignLayout::AlignLayout(QWidget& container) : QObject(&container), container_(container) {
  setObjectName(QStringLiteral("AlignLayout"));
  // Resize events of the container now reach eventFilter, which re-arranges.
  container_.installEventFilter(this);
}

AlignLayout& AlignLayout::install(QWidget& container) {
  return *new AlignLayout(container);  // a QObject child: deleted with the container
}

AlignLayout* AlignLayout::of(const QWidget& container) {
  // Found by object name among direct children only, so a grandparent's layout is never returned;
  // nullptr when none was installed.
  return container.findChild<AlignLayout*>(QStringLiteral("AlignLayout"),
                                           Qt::FindDirectChildrenOnly);
}

void AlignLayout::setInset(int inset) {
  inset_ = inset;
  arrange();
}

AlignLayout::Item* AlignLayout::find(const QWidget& control) {
  const auto it = std::find_if(items_.begin(), items_.end(),
                               [&](const Item& item) { return item.control == &control; });
  return it == items_.end() ? nullptr : &*it;
}

void AlignLayout::add(QWidget& control, const QRect& bounds, Align align, bool anchorRight) {
  Item item;
  item.control = &control;
  item.bounds = bounds;
  item.align = align;
  item.anchorRight = anchorRight;
  // Measured against the container's width at this moment, the design width while loading: width
  // 400, x 300, width 80 gives a distance of 20.
  item.rightDistance = container_.width() - (bounds.x() + bounds.width());
  items_.push_back(item);
  control.setGeometry(bounds);
  arrange();
}

void AlignLayout::setAlign(QWidget& control, Align align) {
  if (Item* item = find(control)) {
    item->align = align;
    arrange();
  }
}

void AlignLayout::setHeight(QWidget& control, int height) {
  if (Item* item = find(control)) {
    // A bottom-aligned control keeps its lower edge, so that it keeps its place
    // among the other bottom controls.
    if (item->align == Align::Bottom) item->bounds.setTop(item->bounds.bottom() + 1 - height);
    // Example: bottom 99 and new height 30 give a top of 70, so the bottom stays at 99.
    item->bounds.setHeight(height);
    control.setGeometry(item->bounds);
    arrange();
  }
}

void AlignLayout::setVisible(QWidget& control, bool visible) {
  control.setVisible(visible);
  arrange();
}

void AlignLayout::setAutoHeight(bool on) {
  autoHeight_ = on;
  arrange();
}

void AlignLayout::arrangeEdge(Align align, QRect& free) {
  std::vector<Item*> edge;
  for (Item& item : items_) {
    // Deleted controls leave a null QPointer and are skipped. Hidden ones are skipped too, so they
    // take no room.
    if (item.control && item.align == align && item.control->isVisibleTo(&container_)) {
      edge.push_back(&item);
    }
  }
  // Stable: equal positions keep the order in which the controls were added.
  std::stable_sort(edge.begin(), edge.end(), [align](const Item* a, const Item* b) {
    switch (align) {
      case Align::Top:
        return a->bounds.top() < b->bounds.top();
      case Align::Bottom:
        // Bottom and Right sort descending, so the control nearest that edge is placed first.
        return a->bounds.bottom() > b->bounds.bottom();
      case Align::Left:
        return a->bounds.left() < b->bounds.left();
      case Align::Right:
        return a->bounds.right() > b->bounds.right();
      default:
        return false;
    }
  });
  for (Item* item : edge) {
    const int w = item->bounds.width();
    const int h = item->bounds.height();
    QRect placed;
    switch (align) {
      case Align::Top:
        placed = QRect(free.x(), free.y(), free.width(), h);
        // Example: free top 4 and h 20 place the control at 4 and move the free top to 24.
        free.setTop(free.top() + h);
        break;
      case Align::Bottom:
        placed = QRect(free.x(), free.y() + free.height() - h, free.width(), h);
        free.setHeight(free.height() - h);
        break;
      case Align::Left:
        placed = QRect(free.x(), free.y(), w, free.height());
        free.setLeft(free.left() + w);
        break;
      case Align::Right:
        placed = QRect(free.x() + free.width() - w, free.y(), w, free.height());
        free.setWidth(free.width() - w);
        break;
      default:
        placed = free;
        break;
    }
    // Once the free area is used up, the computed size can go negative, so it is clamped to zero.
    placed.setWidth(std::max(0, placed.width()));
    placed.setHeight(std::max(0, placed.height()));
    item->bounds = placed;
    item->control->setGeometry(placed);
  }
}

void AlignLayout::arrange() {
  // A nested auto-height layout calls setHeight on this layout while it arranges. The flag makes
  // that call only store and apply the new bounds.
  if (arranging_ || loadingDepth > 0) return;
  arranging_ = true;
  QRect free(inset_, inset_, container_.width() - 2 * inset_, container_.height() - 2 * inset_);
  for (Align align : {Align::Top, Align::Bottom, Align::Left, Align::Right, Align::Client}) {
    arrangeEdge(align, free);
  }
  for (Item& item : items_) {
    if (!item.control) continue;
    if (item.align == Align::None && item.anchorRight) {
      // Example: container 500 wide, distance 20, width 80 gives left 400.
      item.bounds.moveLeft(container_.width() - item.rightDistance - item.bounds.width());
      item.control->setGeometry(item.bounds);
    }
    // A hidden container gets no resize event until it is shown, so nested
    // layouts are brought up to date here.
    if (AlignLayout* nested = of(*item.control)) nested->arrange();
  }
  arranging_ = false;
  // Called after the flag is cleared. The resize it causes runs arrange() again, and the second
  // fit finds the height equal and stops.
  if (autoHeight_) fitHeightToContents();
}

void AlignLayout::fitHeightToContents() {
  // Only top and bottom controls count, plus the inset on both sides: inset 2 with heights 20 and
  // 30 gives 54.
  int height = 2 * inset_;
  for (const Item& item : items_) {
    if (item.control && item.control->isVisibleTo(&container_) &&
        (item.align == Align::Top || item.align == Align::Bottom)) {
      height += item.bounds.height();
    }
  }
  if (height == container_.height()) return;
  QWidget* parent = container_.parentWidget();
  // Through the outer layout the new height is stored in its item. A plain resize would be undone
  // by that layout's next arrange().
  if (AlignLayout* outer = parent ? of(*parent) : nullptr) {
    outer->setHeight(container_, height);
  } else {
    container_.resize(container_.width(), height);
  }
}

bool AlignLayout::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &container_ && event->type() == QEvent::Resize) arrange();
  // The event is not consumed, so the container still handles its resize.
  return QObject::eventFilter(watched, event);
}

}  // namespace quorin
