/*
 * Shows a short message as a bar laid over the bottom of its owner widget. showBar sets look, text
 * and position and starts a single-shot timer; the timer, a click on the action or a takeOver by
 * another host ends in hideBar. One message and at most one action are held, so a new message
 * replaces the old. An event filter on the owner keeps the bar in place when the owner's size or
 * layout changes.
 */
#include "MessageBarHost.h"

#include "ui/Palette.h"
#include "ui/Style.h"
#include "ui/Theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QObject>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QString>
#include <QTimer>

namespace tallowmark {

MessageBarHost::MessageBarHost(QWidget *owner) : QWidget(owner) {
  setObjectName(QStringLiteral("messageBarHost"));
  setAttribute(Qt::WA_TransparentForMouseEvents, false);
  m_label = new QLabel(this);
  m_label->setObjectName(QStringLiteral("messageBar"));
  m_label->setWordWrap(true);
  m_label->setTextFormat(Qt::PlainText);
  auto *layout = new QHBoxLayout(this);
  layout->setContentsMargins(16, 12, 16, 12);
  layout->addWidget(m_label, 1);
  m_action = new QPushButton(this);
  m_action->setObjectName(QStringLiteral("messageBarAction"));
  setStyleProperty(m_action, "tmBar", "action");
  m_action->setCursor(Qt::PointingHandCursor);
  m_action->hide();
  connect(m_action, &QPushButton::clicked, this, [this] {
    // The action is moved out before hideBar clears it, and runs after the bar is hidden, so it
    // can show a new message that stays.
    const std::function<void()> action = std::exchange(m_onAction, {});
    hideBar();
    if (action)
      action();
  });
  layout->addWidget(m_action);
  m_timer = new QTimer(this);
  m_timer->setSingleShot(true);
  connect(m_timer, &QTimer::timeout, this, &MessageBarHost::hideBar);
  owner->installEventFilter(this);
  hide();
}

// Climbs from `context`, so the nearest bar wins; null when neither it nor an ancestor has one.
MessageBarHost *MessageBarHost::of(QWidget *context) {
  for (QWidget *w = context; w; w = w->parentWidget()) {
    if (auto *host = qobject_cast<MessageBarHost *>(w))
      return host;
    if (auto *host = w->findChild<MessageBarHost *>(QString(), Qt::FindDirectChildrenOnly))
      return host;
  }
  return nullptr;
}

MessageBarHost *MessageBarHost::onScreen(QWidget *screen) {
  if (!screen)
    return nullptr;
  // Breadth first, so a bar of the screen comes before one of a pane inside it.
  QList<QWidget *> level{screen};
  while (!level.isEmpty()) {
    QList<QWidget *> next;
    for (QWidget *w : level) {
      // The widget that holds the bar must be visible, not the bar, which is hidden between
      // messages.
      if (auto *host = w->findChild<MessageBarHost *>(QString(), Qt::FindDirectChildrenOnly);
          host && w->isVisible())
        return host;
      next += w->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    }
    level = next;
  }
  return nullptr;
}

void MessageBarHost::applyLook(Look look, QColor fixed) {
  m_look = look;
  m_fixed = fixed;
  // The kit's sheet colours the text by this role, so a palette switch restyles a bar on screen.
  setStyleProperty(m_label, "tmBar", look == Look::inverse ? "inverse" : "filled");
}

QColor MessageBarHost::barBackground() const {
  switch (m_look) {
  case Look::inverse:
    return TmColors::textPrimary();
  case Look::danger:
    return TmColors::danger();
  case Look::fixed:
    break;
  }
  return m_fixed;
}

// A colour equal to the current danger colour is kept as a role, so it follows a later palette
// switch; another colour stays as given. Restarting the timer gives a new message its full time.
void MessageBarHost::showBar(const QString &text, std::optional<QColor> background, int durationMs) {
  if (!background)
    applyLook(Look::inverse);
  else if (*background == TmColors::danger())
    applyLook(Look::danger);
  else
    applyLook(Look::fixed, *background);
  m_label->setText(text);
  m_action->hide();
  m_onAction = {};
  place();
  show();
  raise();
  m_timer->start(durationMs);
}

void MessageBarHost::showBarWithAction(const QString &text, const QString &actionLabel,
                                       std::function<void()> action) {
  // Has to come first, since showBar clears the action and hides its button; place() runs again
  // because the button takes width from the text.
  showBar(text);
  m_onAction = std::move(action);
  m_action->setText(actionLabel);
  m_action->show();
  place();
}

void MessageBarHost::hideBar() {
  m_onAction = {};
  m_timer->stop();
  hide();
}

void MessageBarHost::takeOver(MessageBarHost &from) {
  if (&from == this || !from.isBarShown() || from.m_onAction)
    return;
  // remainingTime() is 0 or -1 when nothing is left to run, and then the default applies.
  const int left = from.m_timer->remainingTime();
  showBar(from.m_label->text(), std::nullopt, left > 0 ? left : kDefaultDurationMs);
  applyLook(from.m_look, from.m_fixed);
  from.hideBar();
}

bool MessageBarHost::isBarShown() const {
  // Hidden here is the bar's own flag, so a bar whose owner is out of view still counts as shown.
  return !isHidden();
}
QString MessageBarHost::barText() const {
  return isHidden() ? QString() : m_label->text();
}

bool MessageBarHost::eventFilter(QObject *watched, QEvent *event) {
  if (watched == parent() && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)) {
    place();
    if (!isHidden())
      raise();
  }
  return false;
}

void MessageBarHost::place() {
  QWidget *owner = parentWidget();
  if (!owner)
    return;
  const int margin = 12;
  // An owner 1000 wide gives a bar of 640 at x 180; one 400 wide gives 376 at x 12.
  const int width = std::min(owner->width() - 2 * margin, 640);
  m_label->setMaximumWidth(width - 32);
  const int height =
      layout()->heightForWidth(width) > 0 ? layout()->heightForWidth(width) : sizeHint().height();
  setGeometry((owner->width() - width) / 2, owner->height() - height - margin, width, height);
}

void MessageBarHost::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(barBackground());
  p.drawRoundedRect(rect(), 6, 6);
}

void showMessageBar(QWidget *context, const QString &text, std::optional<QColor> background) {
  if (auto *host = MessageBarHost::of(context))
    host->showBar(text, background);
}

} // namespace tallowmark
