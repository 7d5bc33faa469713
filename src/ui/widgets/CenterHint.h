/*
 * Shows one EmptyState centred in its viewport and at most 480 wide, scrolling when it doesn't
 * fit.
 */
#pragma once

#include "ui/Icons.h"

#include <QScrollArea>
#include <QWidget>

namespace tallowmark {

class CenterHint : public QScrollArea {
  Q_OBJECT
public:
  CenterHint(IconKind icon, const QString &title, const QString &subtitle, QWidget *action = nullptr,
             QWidget *parent = nullptr);
};

} // namespace tallowmark
