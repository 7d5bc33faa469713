/*
 * Funnels mouse, keyboard and assistive presses into tap(), which runs the stored callback if
 * there is one. An accessibility factory, installed by the first frame built, gives these widgets
 * the button role and a press action.
 */
#include "TapFrame.h"

#include "ui/Style.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace tallowmark {

namespace {

// A tile reads as the button it is, and its press action runs it.
class TapFrameAccessible : public QAccessibleWidget {
public:
  explicit TapFrameAccessible(QWidget *w) : QAccessibleWidget(w, QAccessible::Button) {
    addControllingSignal(QStringLiteral("destroyed()"));
  }
  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString &action) override {
    if (action == pressAction())
      static_cast<TapFrame *>(widget())->tap();
  }
};

QAccessibleInterface *tapFrameFactory(const QString &className, QObject *object) {
  if (className == QLatin1String("tallowmark::TapFrame") && object && object->isWidgetType())
    return new TapFrameAccessible(static_cast<QWidget *>(object));
  // Null leaves other classes to Qt's remaining factories.
  return nullptr;
}

} // namespace

TapFrame::TapFrame(std::function<void()> onTap, QWidget *parent) : QFrame(parent), m_onTap(std::move(onTap)) {
  static const bool installed = [] {
    QAccessible::installFactory(tapFrameFactory);
    return true;
  }();
  (void)installed;
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
}

void TapFrame::mouseReleaseEvent(QMouseEvent *event) {
  // A release outside the frame cancels the click. The base handler still runs after tap(), so the
  // callback must not delete this frame directly.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
    tap();
  QFrame::mouseReleaseEvent(event);
}

void TapFrame::keyPressEvent(QKeyEvent *event) {
  switch (event->key()) {
  case Qt::Key_Return:
  case Qt::Key_Enter:
  case Qt::Key_Space:
    // Holding the key down acts once; the repeats go to the base class instead.
    if (!event->isAutoRepeat()) {
      event->accept();
      tap();
      return;
    }
    break;
  default:
    break;
  }
  QFrame::keyPressEvent(event);
}

void TapFrame::paintEvent(QPaintEvent *event) {
  QFrame::paintEvent(event);
  if (hasFocus()) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintFocusRing(p, QRectF(rect()).adjusted(1, 1, -1, -1), 10);
  }
}

void TapFrame::focusInEvent(QFocusEvent *event) {
  QFrame::focusInEvent(event);
  // The ring is painted only with focus, so gaining or losing it needs a repaint.
  update();
}

void TapFrame::focusOutEvent(QFocusEvent *event) {
  QFrame::focusOutEvent(event);
  update();
}

} // namespace tallowmark
