/*
 * A centred icon, title and message for a place with nothing to list, with an optional action
 * below.
 */
#pragma once

#include "ui/Icons.h"

#include <QMargins>
#include <QWidget>

namespace tallowmark {

class EmptyState : public QWidget {
  Q_OBJECT
public:
  EmptyState(IconKind icon, const QString &title, const QString &message,
             QMargins padding = QMargins(24, 24, 24, 24), double iconSize = 48, QWidget *action = nullptr,
             QWidget *parent = nullptr);
  QWidget *action() const { return m_action; }

private:
  // Null when no action was passed; otherwise a child of this widget.
  QWidget *m_action;
};

} // namespace tallowmark
