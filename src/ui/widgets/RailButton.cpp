/*
 * Paints an icon button whose selection belongs to its owner: a click only runs the callback, and
 * the look changes when the owner calls setSelected. That call updates the checked state, notifies
 * assistive tools and fades the background through m_fill, which paintEvent reads. Hovering starts
 * a delayed tooltip with the label, since the label isn't painted. A small accessibility class
 * presents the button as selectable instead of checkable.
 */
#include "RailButton.h"

#include "ui/Icons.h"
#include "ui/Palette.h"
#include "ui/Style.h"
#include "ui/Theme.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QAccessibleStateChangeEvent>
#include <QAccessibleWidget>
#include <QEnterEvent>
#include <QEvent>
#include <QObject>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <QPoint>
#include <QRectF>
#include <QString>
#include <QTimer>
#include <QToolTip>
#include <QVariant>
#include <QVariantAnimation>

namespace tallowmark {

namespace {
// Qt presents a checkable button as a check box; the rail button is a button that carries its
// selected state.
class RailButtonAccessible : public QAccessibleWidget {
public:
  explicit RailButtonAccessible(RailButton *b) : QAccessibleWidget(b, QAccessible::Button) {}
  // The cast holds because the constructor accepts nothing but a RailButton.
  RailButton *button() const { return static_cast<RailButton *>(widget()); }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.selectable = true;
    s.selected = button()->isSelected();
    return s;
  }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name)
      return button()->label();
    return QAccessibleWidget::text(t);
  }
  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString &action) override {
    // Goes through click(), so an assistive tool takes the same path as the mouse, including the
    // restored checked state.
    if (action == pressAction())
      button()->click();
  }
};

QAccessibleInterface *railButtonAccessible(const QString &, QObject *object) {
  if (auto *b = qobject_cast<RailButton *>(object))
    return new RailButtonAccessible(b);
  // Null tells Qt this factory doesn't handle the object, leaving other widgets to their usual
  // interfaces.
  return nullptr;
}
} // namespace

RailButton::RailButton(IconKind icon, const QString &label, bool selected, std::function<void()> onTap,
                       int badgeCount, QWidget *parent)
    : QAbstractButton(parent), m_icon(icon), m_label(label), m_selected(selected), m_badge(badgeCount),
      m_fill(selected ? 1.0 : 0.0) {
  // A function-local static installs the factory once, when the first button is built, however
  // many follow.
  static const bool factoryInstalled = (QAccessible::installFactory(railButtonAccessible), true);
  Q_UNUSED(factoryInstalled);
  setObjectName(QStringLiteral("railButton"));
  setCheckable(true);
  setChecked(selected);
  setAccessibleName(label);
  setCursor(Qt::PointingHandCursor);
  // Tab can reach the button, but a mouse click doesn't move the focus to it.
  setFocusPolicy(Qt::TabFocus);
  m_anim = new QVariantAnimation(this);
  m_anim->setDuration(200);
  connect(m_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
    m_fill = v.toDouble();
    update();
  });
  m_tip = new QTimer(this);
  m_tip->setSingleShot(true);
  m_tip->setInterval(400);
  connect(m_tip, &QTimer::timeout, this, [this] {
    // The pointer may have gone by the time the 400 ms are up, so its presence is checked again.
    if (underMouse())
      QToolTip::showText(mapToGlobal(QPoint(width(), height() / 2)), m_label, this);
  });
  // The button's state is the caller's: a tap runs the action, the owner decides the selection.
  connect(this, &QAbstractButton::clicked, this, [this, fn = std::move(onTap)] {
    // A checkable button toggles itself before clicked is emitted, so this puts the owner's state
    // back. It must precede the callback, which may itself call setSelected.
    setChecked(m_selected);
    if (fn)
      fn();
  });
}

void RailButton::setIcon(IconKind icon) {
  if (icon == m_icon)
    return;
  m_icon = icon;
  update();
}

void RailButton::setSelected(bool selected) {
  // Avoids a needless fade and a false change notice when the owner repeats the current state.
  if (selected == m_selected)
    return;
  m_selected = selected;
  setChecked(selected);
  QAccessible::State changed;
  changed.selected = true;
  QAccessibleStateChangeEvent ev(this, changed);
  QAccessible::updateAccessibility(&ev);
  m_anim->stop();
  // Starts from the fill on screen, so reversing midway doesn't jump: deselecting at 0.4 fades
  // from 0.4 to 0, again over 200 ms.
  m_anim->setStartValue(m_fill);
  m_anim->setEndValue(selected ? 1.0 : 0.0);
  m_anim->start();
}

void RailButton::setBadgeCount(int count) {
  m_badge = count;
  update();
}

QColor RailButton::currentFill() const {
  // Fill 0 leaves the background fully clear and 1 shows the whole surface colour.
  return withAlpha(TmColors::surface(), m_fill);
}

void RailButton::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(currentFill());
  p.drawRoundedRect(QRectF(rect()).adjusted(4, 2, -4, -2), 10, 10);
  const QRectF iconBox(width() / 2.0 - 12, height() / 2.0 - 12, 24, 24);
  // The icon colour follows the selection at once; only the background behind it fades.
  paintIcon(p, m_icon, iconBox, m_selected ? TmColors::accent() : TmColors::textSecondary());
  // The count only decides whether a dot appears: 1 and 50 look alike, and zero or less shows
  // none.
  if (m_badge > 0) {
    p.setPen(Qt::NoPen);
    p.setBrush(TmColors::accent());
    // The dot overhangs the icon's top right corner: with the icon box spanning x 18 to 42 and y
    // 12 to 36, it covers x 38 to 46 and y 10 to 18.
    p.drawEllipse(QRectF(iconBox.right() - 4, iconBox.top() - 2, 8, 8));
  }
  if (hasFocus())
    paintFocusRing(p, QRectF(rect()).adjusted(4, 2, -4, -2), 10);
}

void RailButton::enterEvent(QEnterEvent *e) {
  m_tip->start();
  QAbstractButton::enterEvent(e);
}

void RailButton::leaveEvent(QEvent *e) {
  // Cancels a tip still waiting, while the next call removes one already on screen.
  m_tip->stop();
  QToolTip::hideText();
  QAbstractButton::leaveEvent(e);
}

} // namespace tallowmark
