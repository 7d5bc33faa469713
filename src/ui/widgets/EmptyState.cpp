/*
 * Stacks an icon, a title, a message and an optional action in one column, with equal stretches at
 * both ends to keep the group in the middle. Everything is built in the constructor; afterwards
 * only the action can be reached through an accessor.
 */
#include "EmptyState.h"

#include "ui/Icons.h"
#include "ui/Palette.h"
#include "ui/Style.h"
#include "ui/Theme.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLayout>
#include <QString>
#include <QVBoxLayout>

namespace tallowmark {

EmptyState::EmptyState(IconKind icon, const QString &title, const QString &message, QMargins padding,
                       double iconSize, QWidget *action, QWidget *parent)
    : QWidget(parent), m_action(action) {
  setObjectName(QStringLiteral("emptyState"));
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(padding);
  column->setSpacing(8);
  // Keeps the widget's minimum size at the layout's minimum, so an owner can't squeeze the column
  // until its rows overlap.
  column->setSizeConstraint(QLayout::SetMinimumSize);
  auto *iconView = new IconView(icon, iconSize, Tone::secondary, this);
  auto *titleLabel = new QLabel(title, this);
  titleLabel->setObjectName(QStringLiteral("emptyStateTitle"));
  // Plain text keeps a title containing markup characters from being rendered as rich text; the
  // message gets the same treatment.
  titleLabel->setTextFormat(Qt::PlainText);
  titleLabel->setAlignment(Qt::AlignHCenter);
  titleLabel->setWordWrap(true);
  auto *messageLabel = new QLabel(message, this);
  messageLabel->setObjectName(QStringLiteral("emptyStateMessage"));
  messageLabel->setTextFormat(Qt::PlainText);
  messageLabel->setAlignment(Qt::AlignHCenter);
  messageLabel->setWordWrap(true);
  column->addWidget(iconView, 0, Qt::AlignHCenter);
  column->addWidget(titleLabel);
  column->addWidget(messageLabel);
  if (action) {
    column->addSpacing(16);
    // From here this widget owns the action and deletes it with its other children.
    action->setParent(this);
    // An action without a kind of its own is the state's main action.
    if (auto *b = qobject_cast<QAbstractButton *>(action); b && !b->property("tmButton").isValid())
      setButtonKind(b, ButtonKind::filled);
    column->addWidget(action, 0, Qt::AlignHCenter);
  }
  setTextRole(titleLabel, TextRole::heading);
  setTextRole(messageLabel, TextRole::body, Tone::secondary);
  // Height the owner gives beyond the column's own goes above and below it, never between the
  // title and the message.
  column->insertStretch(0, 1);
  // Both stretches weigh 1 and the rows weigh 0, so 100 spare pixels become 50 above and 50 below.
  column->addStretch(1);
}

} // namespace tallowmark
