/*
 * Swaps a widget inside its parent's layout and retires the old one through a deferred delete.
 */
#include "WidgetSwap.h"

#include <QLayout>
#include <QWidget>

namespace tallowmark {

void discardLater(QWidget *widget) {
  widget->hide();
  widget->setParent(nullptr);
  widget->deleteLater();
}

bool swapIn(QWidget *&part, QWidget *fresh) {
  QLayoutItem *item = part->parentWidget() && part->parentWidget()->layout()
                          ? part->parentWidget()->layout()->replaceWidget(part, fresh)
                          : nullptr;
  if (!item) {
    delete fresh;
    return false;
  }
  // replaceWidget() hands the old layout item to the caller, and deleting that item does not
  // delete the widget it held.
  delete item;
  discardLater(part);
  part = fresh;
  if (fresh->parentWidget() && fresh->parentWidget()->isVisible())
    fresh->show();
  return true;
}

} // namespace tallowmark
